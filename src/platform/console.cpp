/*
 * Writes console lines to standard output or standard error, and brings program arguments and
 * typed input in as UTF-8. Both line writers take one mutex, so their lines stay whole even when
 * both end up on standard error. On Windows the wide-character calls are tried first and the
 * byte-based code below them is the fallback; on other systems only the byte-based code is
 * compiled.
 */
#include "platform/console.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// windows.h first
#include <shellapi.h>
#endif

namespace ostrel {

namespace {

std::mutex console_mutex;
// Atomic because console_to_stderr stores it without taking console_mutex; a line already being
// written stays on the stream it picked.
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

std::vector<std::string> program_arguments(int argc, char** argv) {
#ifdef _WIN32
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
      const int length = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
      // With -1 as input length the count includes the closing NUL: "ab" gives 3, the string holds
      // 2. A failed conversion gives an empty argument, so later ones keep their positions.
      std::string text(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
      if (length > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), length, nullptr, nullptr);
      arguments.push_back(std::move(text));
    }
    LocalFree(wide);
    // A count that differs from argc means the two lists do not match, so argv is used instead.
    if (static_cast<int>(arguments.size()) == argc) return arguments;
  }
#endif
  return std::vector<std::string>(argv, argv + argc);
}

void use_utf8_console() {
#ifdef _WIN32
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  // Text mode would write every line break as CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
}

std::optional<std::string> read_input_line() {
#ifdef _WIN32
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode succeeds only for a real console; a pipe or a file falls through to getline.
  if (input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode)) {
    std::wstring line;
    wchar_t buffer[512];
    for (;;) {
      DWORD read = 0;
      if (!ReadConsoleW(input, buffer, static_cast<DWORD>(std::size(buffer)), &read, nullptr) || read == 0) {
        // Text gathered before the input ended is still returned as a last line.
        if (line.empty()) return std::nullopt;
        break;
      }
      line.append(buffer, read);
      if (line.find(L'\x1a') == 0) return std::nullopt;  // Ctrl+Z, Enter: the console's end of input
      if (!line.empty() && line.back() == L'\n') break;
    }
    while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
    // Converted only once the line is complete, so a surrogate pair split between two reads of the
    // buffer is whole again.
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
    if (length > 0)
      WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), text.data(), length, nullptr,
                          nullptr);
    return text;
  }
#endif
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace ostrel
