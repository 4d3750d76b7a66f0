#pragma once
// The texts of the session's failures, for its console lines (platform/console.h). Any thread.
#include <exception>
#include <string>

namespace ostrel {

// The failure's message and its type, for "[OSTREL] ⚠️ {e}" and the trace line under it.
std::string exception_message(const std::exception_ptr& failure);
std::string exception_trace(const std::exception_ptr& failure);

// True when the failure is the cancellation of a task (not a failure of its own).
bool is_cancellation(const std::exception_ptr& failure);

}  // namespace ostrel
