#pragma once
// Local clock texts with English month and weekday names whatever the process locale says
// (the window toolkit switches the C locale to the user's; the assistant's texts stay English).
// Pure functions, safe on any thread.
#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

namespace ostrel {

// The broken-down local time of a moment.
std::tm local_tm(std::chrono::system_clock::time_point when);

// strftime-like formatting of the conversions %H %M %S %d %m %Y %B %A and %%; any other
// character is copied. Month and weekday names are English ("March", "Tuesday").
std::string format_clock(std::string_view format, const std::tm& time);

}  // namespace ostrel
