#include "platform/process.h"

#include <thread>
#include <utility>

#include "platform/process_shared.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace ostrel {

namespace process_shared {

std::optional<fs::path> resolve_program(const std::vector<std::string>& argv, ProcessResult& result) {
  if (argv.empty() || argv.front().empty()) {
    result.error = "no program given";
    return std::nullopt;
  }
  std::optional<fs::path> program = find_executable(argv.front());
  if (!program) result.error = "program not found: " + argv.front();
  return program;
}

}  // namespace process_shared

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    group_ = other.group_;
    reaped_ = std::exchange(other.reaped_, true);
    exit_code_ = other.exit_code_;
#if defined(_WIN32)
    handle_ = std::exchange(other.handle_, nullptr);
    job_ = std::exchange(other.job_, nullptr);
#endif
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

// Both systems poll: running() reaps the child, so no second wait can race it.
std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (!running()) return exit_code_;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace ostrel
