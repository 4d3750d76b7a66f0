/*
 * Breaks a moment down into local time and renders it through a small strftime-like formatter
 * whose month and weekday words come from fixed tables. A caller passes the result of local_tm, or
 * any std::tm of its own, to format_clock; nothing is kept between calls.
 */
#include "platform/clock_text.h"

#include <cstdio>

namespace ostrel {
namespace {

constexpr const char* MONTH_NAMES[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
constexpr const char* WEEKDAY_NAMES[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

std::string two_digits(int value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d", value);
  return buffer;
}

}  // namespace

std::tm local_tm(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm result{};
#ifdef _WIN32
  // Both variants fill the caller's struct instead of a shared static one; only their argument
  // order differs.
  localtime_s(&result, &seconds);
#else
  localtime_r(&seconds, &result);
#endif
  return result;
}

std::string format_clock(std::string_view format, const std::tm& time) {
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    // A "%" at the very end has no conversion letter after it and is copied as it stands.
    if (format[i] != '%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    switch (format[++i]) {
      case 'H': out += two_digits(time.tm_hour); break;
      case 'M': out += two_digits(time.tm_min); break;
      case 'S': out += two_digits(time.tm_sec); break;
      case 'd': out += two_digits(time.tm_mday); break;
      // tm counts months from 0 and years from 1900: tm_mon 2 gives "03", tm_year 125 gives
      // "2025".
      case 'm': out += two_digits(time.tm_mon + 1); break;
      case 'Y': out += std::to_string(time.tm_year + 1900); break;
      case 'B': out += (time.tm_mon >= 0 && time.tm_mon < 12) ? MONTH_NAMES[time.tm_mon] : "?"; break;
      case 'A': out += (time.tm_wday >= 0 && time.tm_wday < 7) ? WEEKDAY_NAMES[time.tm_wday] : "?"; break;
      case '%': out += '%'; break;
      default: out += '%'; out += format[i];
    }
  }
  return out;
}

}  // namespace ostrel
