#pragma once
// Console diagnostics: tagged lines such as "[OSTREL] 🔧 ..." for the developer watching the
// terminal. Standard output by default; `ostrel call-tool` sends them to standard error so that
// its standard output carries the tool result alone. Thread-safe: whole lines never interleave.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// Writes the line and a line break to the console stream and flushes it.
void console_line(std::string_view line);

// Writes the line to standard error whatever the console stream (error reports, traces).
void console_error_line(std::string_view line);

// true: console lines go to standard error from now on; false: back to standard output.
void console_to_stderr(bool enabled);

// The program's arguments in UTF-8, argv[0] first. On Windows argv holds them in the ANSI code
// page, which has no room for most Turkish letters ("Şükrü" arrives as "?ükrü"), so they are
// read from the wide command line instead. Call from main's thread.
std::vector<std::string> program_arguments(int argc, char** argv);

// Makes the console speak UTF-8 both ways on Windows (the code pages of its output and of
// typed input) and leaves standard output and error unchanged byte for byte, as on the other
// systems; nothing elsewhere. Call once, first thing in main.
void use_utf8_console();

// The next line of standard input without its line break (LF or CR LF), in UTF-8; nullopt at
// the end of input. A Windows console is read in UTF-16 (its byte road loses letters outside
// the code page); elsewhere, and for a pipe or file, the bytes as they come. One reader thread.
std::optional<std::string> read_input_line();

}  // namespace ostrel
