#pragma once
// Fake programs for the launcher, browser and media tests: small shell scripts in a private bin
// folder that record every call (program name, each argument, optionally standard input) in one
// log and then answer as the test told them. PATH is pointed at the folder alone, so no real
// launcher, browser or player can run. Records are NUL-separated fields ended by "\x1e\n", so
// arguments holding blanks, quotes or line breaks come back exactly.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tool_test_support.h"

namespace ostrel::testing {

struct RecordedCall {
  std::vector<std::string> argv;  // argv[0] is the program's name
  std::optional<std::string> stdin_text;
  bool operator==(const RecordedCall&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const RecordedCall& call) {
  for (const auto& arg : call.argv) out << "[" << arg << "]";
  if (call.stdin_text) out << " stdin[" << *call.stdin_text << "]";
  return out;
}

class FakeCommands {
 public:
  FakeCommands() : path_("PATH", (dir_.path() / "bin").string()) {
    std::filesystem::create_directories(dir_.path() / "bin");
  }

  const TempDir& dir() const { return dir_; }
  std::filesystem::path bin() const { return dir_.path() / "bin"; }

  // A program that records its call, then runs `answer` (shell text: echo, exit, case...;
  // "$1".. are its arguments). With `read_stdin` the standard input is recorded too.
  void add(const std::string& name, const std::string& answer = "exit 0", bool read_stdin = false) {
    const std::string log = (dir_.path() / "calls.log").string();
    std::string body = "{ printf '%s\\0' '" + name + "' \"$@\"; ";
    if (read_stdin) body += "printf 'stdin='; /bin/cat; printf '\\0'; ";
    body += "printf '\\036\\n'; } >> '" + log + "'\n" + answer;
    dir_.command("bin/" + name, body);
  }

  std::vector<RecordedCall> calls() const {
    std::vector<RecordedCall> calls;
    const std::string log = read_text(dir_.path() / "calls.log");
    std::size_t start = 0;
    for (std::size_t end = log.find("\x1e\n"); end != std::string::npos; end = log.find("\x1e\n", start)) {
      RecordedCall call;
      std::size_t field = start;
      for (std::size_t zero = log.find('\0', field); zero != std::string::npos && zero < end;
           zero = log.find('\0', field)) {
        std::string value = log.substr(field, zero - field);
        if (value.rfind("stdin=", 0) == 0 && !call.argv.empty()) {
          call.stdin_text = value.substr(6);
        } else {
          call.argv.push_back(std::move(value));
        }
        field = zero + 1;
      }
      calls.push_back(std::move(call));
      start = end + 2;
    }
    return calls;
  }

  // The calls of one program only, as argument lists without the name.
  std::vector<std::vector<std::string>> args_of(const std::string& name) const {
    std::vector<std::vector<std::string>> found;
    for (const RecordedCall& call : calls()) {
      if (!call.argv.empty() && call.argv.front() == name) found.emplace_back(call.argv.begin() + 1, call.argv.end());
    }
    return found;
  }

  // For programs started without waiting: waits until `count` calls are recorded.
  bool wait_for_calls(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (calls().size() < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  TempDir dir_;
  ScopedEnv path_;
};

}  // namespace ostrel::testing
