#pragma once
// Times as the organizer requests write them, read against the process's local zone (TZ).
// Plain functions of the C library's local time; any thread (localtime_r, mktime).
#include <ctime>
#include <optional>
#include <string_view>

namespace ostrel::organizer {

struct ParsedTime {
  std::time_t when = 0;  // the instant; for a date alone, local midnight of that day
  bool date_only = false;
  int year = 0, month = 0, day = 0;  // the calendar date as written (local)
};

// "YYYY-MM-DD", "YYYY-MM-DD[T| ]HH:MM", "...:SS", "...:SS.fff", each optionally followed by
// "Z" or an offset "+HH:MM" / "-HHMM". Without an offset the wall time is local. Nothing for
// any other text or an impossible date.
std::optional<ParsedTime> parse_request_time(std::string_view text);

// Local midnight of the day that holds `when`, moved by `day_offset` days (DST-safe).
std::time_t local_day_start(std::time_t when, int day_offset = 0);

}  // namespace ostrel::organizer
