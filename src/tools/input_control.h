#pragma once
// The control_input tool: a small script of mouse and keyboard actions, separated by ";", run
// through the desktop's input automation facility (platform/input_automation.h), which is
// loaded on first use. Verbs, recognised by a case-insensitive prefix in this order:
//   click X Y | click        at X, Y (integers, may be negative) | where the pointer is
//   move X Y                 nothing without two integers
//   type TEXT                the trimmed text, KEYSTROKE_INTERVAL between keystrokes
//   press KEY                one named key
//   hotkey K1+K2+...         the named keys together
//   delay SECS | sleep SECS  a decimal number of seconds; missing or invalid: DEFAULT_DELAY
//   anything else            typed as text
// The fail-safe is on for every script and looked at before every key and click; the first
// action that fails stops it with "Automation error: {reason}". A whole script is bounded: one
// with more than SCRIPT_KEYSTROKES keystrokes, or planned to take longer than SCRIPT_TIME
// (its delays and typing), is refused before anything is done, and one that still runs past
// SCRIPT_TIME stops before its next action. Blocking; call from a worker thread. Any thread
// may call.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/input_automation.h"
#include "tools/tool_result.h"

namespace ostrel {

inline constexpr std::chrono::milliseconds KEYSTROKE_INTERVAL{20};
inline constexpr std::chrono::milliseconds DEFAULT_DELAY{500};
// A delay is bounded so that one action cannot hold the tool (and its worker) indefinitely.
inline constexpr std::chrono::milliseconds LONGEST_DELAY{60000};
inline constexpr std::chrono::milliseconds SCRIPT_TIME{60000};
inline constexpr std::size_t SCRIPT_KEYSTROKES = 10000;

// What the tool acts through; tests put a recording facility and a recording wait in.
struct InputControlHooks {
  std::function<AutomationLoad()> load_facility = input_automation;
  std::function<void(std::chrono::milliseconds)> wait;         // empty: the thread sleeps
  std::function<std::chrono::steady_clock::time_point()> now;  // empty: the steady clock
};

// Done: "OK" once every action ran. Failed: no actions, no automation facility, or the first
// action that did not work (the ones before it were done).
ToolResult control_input(std::string_view actions, const InputControlHooks& hooks = {});

}  // namespace ostrel
