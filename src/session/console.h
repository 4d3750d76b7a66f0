#pragma once
// Console diagnostics of the session (through the platform's console stream: standard output,
// or standard error in `ostrel call-tool`), and the texts of failures. Any thread.
#include <exception>
#include <string>
#include <string_view>

namespace ostrel {

void console_print(std::string_view line);

// The failure's message and its type, for "[OSTREL] ⚠️ {e}" and the trace line under it.
std::string exception_message(const std::exception_ptr& failure);
std::string exception_trace(const std::exception_ptr& failure);

// True when the failure is the cancellation of a task (not a failure of its own).
bool is_cancellation(const std::exception_ptr& failure);

}  // namespace ostrel
