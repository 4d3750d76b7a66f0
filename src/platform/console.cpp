#include "platform/console.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace ostrel {

namespace {

std::mutex console_mutex;
std::atomic<bool> use_stderr{false};

}  // namespace

void console_line(std::string_view line) {
  std::lock_guard lock(console_mutex);
  std::FILE* stream = use_stderr.load() ? stderr : stdout;
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

void console_error_line(std::string_view line) {
  std::lock_guard lock(console_mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void console_to_stderr(bool enabled) { use_stderr.store(enabled); }

}  // namespace ostrel
