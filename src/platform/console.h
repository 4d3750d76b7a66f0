#pragma once
// Console diagnostics: tagged lines such as "[OSTREL] 🔧 ..." for the developer watching the
// terminal. Standard output by default; `ostrel call-tool` sends them to standard error so that
// its standard output carries the tool result alone. Thread-safe: whole lines never interleave.
#include <string_view>

namespace ostrel {

// Writes the line and a line break to the console stream and flushes it.
void console_line(std::string_view line);

// Writes the line to standard error whatever the console stream (error reports, traces).
void console_error_line(std::string_view line);

// true: console lines go to standard error from now on; false: back to standard output.
void console_to_stderr(bool enabled);

}  // namespace ostrel
