#include "platform/console.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace ostrel {

namespace {

std::mutex console_mutex;
std::atomic<bool> use_stderr{false};

// One write per line: the stream's own lock then keeps it whole against other writers of the
// same stream (the console face prints its log lines there too).
void write_line(std::FILE* stream, std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

void console_line(std::string_view line) {
  std::lock_guard lock(console_mutex);
  write_line(use_stderr.load() ? stderr : stdout, line);
}

void console_error_line(std::string_view line) {
  std::lock_guard lock(console_mutex);
  write_line(stderr, line);
}

void console_to_stderr(bool enabled) { use_stderr.store(enabled); }

}  // namespace ostrel
