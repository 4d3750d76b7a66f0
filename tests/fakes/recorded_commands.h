#pragma once
// Fake programs for tests: executables in a folder of their own (put it on PATH) that record
// every call, the program's name, its arguments and, when asked, what arrived on its standard
// input, into one log the test reads back in call order. After recording, each runs a piece of
// shell the test gives (exit status, output). Only the folder is on PATH while they run, so a
// behaviour uses shell built-ins (echo, printf, case, [ ]) or absolute paths.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::testing {

struct RecordedCall {
  std::vector<std::string> argv;  // argv[0] is the program's name as called
  std::optional<std::string> stdin_text;
};

class RecordedCommands {
 public:
  explicit RecordedCommands(std::filesystem::path folder) : bin_(folder / "bin"), log_(folder / "calls.log") {
    std::filesystem::create_directories(bin_);
  }

  const std::filesystem::path& bin() const { return bin_; }

  // A fake `name`: records the call, then runs `behaviour`. With `reads_stdin`, the whole
  // standard input is recorded too.
  void add(const std::string& name, const std::string& behaviour = "exit 0", bool reads_stdin = false) {
    // Fields end with \037, the standard input starts with \035, a call ends with \036.
    std::string script = "#!/bin/sh\n";
    script += "log='" + log_.string() + "'\n";
    script += "printf '%s\\037' '" + name + "' >> \"$log\"\n";
    script += "for arg in \"$@\"; do printf '%s\\037' \"$arg\" >> \"$log\"; done\n";
    if (reads_stdin) script += "printf '\\035' >> \"$log\"; /bin/cat >> \"$log\"\n";
    script += "printf '\\036' >> \"$log\"\n";
    script += behaviour + "\n";
    const std::filesystem::path path = bin_ / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << script;
    ::chmod(path.c_str(), 0755);
  }

  std::vector<RecordedCall> calls() const {
    std::ifstream in(log_, std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<RecordedCall> calls;
    std::size_t start = 0;
    for (std::size_t end = log.find('\036'); end != std::string::npos; end = log.find('\036', start)) {
      std::string record = log.substr(start, end - start);
      start = end + 1;
      RecordedCall call;
      if (const std::size_t input = record.find('\035'); input != std::string::npos) {
        call.stdin_text = record.substr(input + 1);
        record.erase(input);
      }
      std::size_t field = 0;
      for (std::size_t stop = record.find('\037'); stop != std::string::npos; stop = record.find('\037', field)) {
        call.argv.push_back(record.substr(field, stop - field));
        field = stop + 1;
      }
      calls.push_back(std::move(call));
    }
    return calls;
  }

  // The calls as argument lists only.
  std::vector<std::vector<std::string>> argvs() const {
    std::vector<std::vector<std::string>> out;
    for (const RecordedCall& call : calls()) out.push_back(call.argv);
    return out;
  }

  void clear() const { std::filesystem::remove(log_); }

 private:
  std::filesystem::path bin_;
  std::filesystem::path log_;
};

}  // namespace ostrel::testing
