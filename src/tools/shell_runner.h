#pragma once
// The shell_run tool: one command line through the system shell (/bin/sh -c, or cmd.exe /c on
// Windows) inside the system's sandbox (platform/sandbox.h), where it can read but not change
// the machine and never sees the per-user data folders, the stores' files or the keyring.
// Where the sandbox cannot start the command is not run and the answer says why. A guard
// before it refuses the commands its lists name, with their own texts; the lists are matched
// as words ("echo model 3" runs), and the sandbox, not the lists, is what protects.
// Answers one Turkish text: the output (standard output, then standard error, trimmed, cut to
// SHELL_OUTPUT_CHARS characters with SHELL_CUT_MARKER) with the exit status when it is not 0,
// a refusal, or the time-out sentence. Blocking; call from a worker thread. Any thread may call.
//
// The command runs with no standard input; whatever it leaves running when it ends or times out
// is killed with it. Its output is read with a bound and repaired where it is not UTF-8.
#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "tools/tool_result.h"

namespace ostrel {

// Refused when the trimmed command starts with one of them (case-sensitive).
inline constexpr std::array<std::string_view, 6> REFUSED_PREFIXES = {"rm ", "mv ", "cp ", "chmod ", "chown ", "sudo "};

// Refused anywhere in the lower-cased command; the first one found, in this order, is named.
// An entry that begins (ends) with a letter or digit matches only where a word begins (ends).
inline constexpr std::array<std::string_view, 16> BLOCKED = {
    "rm -rf /",   "sudo rm -rf", "mkfs",   "dd if=",         ":(){:|:&};:",
    "shutdown",   "reboot",      "halt",   "diskutil erase", "diskutil apfs deletecontainer",
    ">:",         "del ",        "erase ", "format ",        "rd /s /q",
    "rmdir /s /q"};

inline constexpr std::size_t SHELL_OUTPUT_CHARS = 800;
inline constexpr std::string_view SHELL_CUT_MARKER = "\n... (çıktı kısaltıldı)";
inline constexpr std::chrono::milliseconds SHELL_TIMEOUT{30000};

// Bytes kept of each output stream; the rest is read and dropped. Far above what the answer
// shows, so leading blank output does not hide the text after it.
inline constexpr std::size_t SHELL_READ_LIMIT = std::size_t{256} * 1024;

// The first BLOCKED entry found in the command, or an empty view.
std::string_view blocked_entry_in(std::string_view command);

// Done: the output (or "Komut başarıyla çalıştı (çıktı yok)."). Failed: an exit status other
// than 0 (the output, or the status when there is none), a time-out, a command that could not
// start. Refused: the safety rules above.
ToolResult shell_run(std::string_view command, std::chrono::milliseconds timeout = SHELL_TIMEOUT);

}  // namespace ostrel
