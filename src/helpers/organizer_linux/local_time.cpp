/*
 * Turns request text into an instant and finds local midnights. The parser moves one position
 * through the text, checking each field before going on, and then takes one of two roads: wall
 * time without an offset goes through `mktime` and depends on TZ, while a time with "Z" or an
 * offset is computed by plain calendar arithmetic and does not. Both roads share the digit reader
 * and the date check.
 */
#include "local_time.h"

#include <cctype>
#include <string>

namespace ostrel::organizer {

namespace {

// Reads exactly `count` digits at `pos`.
bool digits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
  // `pos` moves only on success; `value` may hold a partial number after a failure.
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return true;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Needs a month from 1 to 12, since it indexes the table with `month - 1`.
  return month == 2 && is_leap(year) ? 29 : DAYS[month - 1];
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
long long days_from_civil(int y, int m, int d) {
  // January and February count as months 10 and 11 of the year before, which puts the leap day at
  // the year's end. For 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306, doe = 135080, and
  // 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::time_t local_time_of(int year, int month, int day, int hour, int minute, int second) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // -1 leaves it to the C library to decide whether summer time holds on that date.
  parts.tm_isdst = -1;
  return std::mktime(&parts);
}

}  // namespace

std::optional<ParsedTime> parse_request_time(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  ParsedTime parsed;
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0;
  if (!digits(text, pos, 4, year) || pos >= text.size() || text[pos++] != '-' || !digits(text, pos, 2, month) ||
      pos >= text.size() || text[pos++] != '-' || !digits(text, pos, 2, day))
    return std::nullopt;
  // The month is tested before `days_in_month` uses it.
  if (year < 1900 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  parsed.year = year;
  parsed.month = month;
  parsed.day = day;
  if (pos == text.size()) {
    parsed.date_only = true;
    parsed.when = local_time_of(year, month, day, 0, 0, 0);
    return parsed;
  }
  if (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ') return std::nullopt;
  ++pos;
  int hour = 0, minute = 0, second = 0;
  if (!digits(text, pos, 2, hour) || pos >= text.size() || text[pos++] != ':' || !digits(text, pos, 2, minute))
    return std::nullopt;
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    if (!digits(text, pos, 2, second)) return std::nullopt;
    if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
      ++pos;
      const std::size_t start = pos;
      while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
      // One to nine digits are accepted; "10:00:00." is refused.
      if (pos == start || pos - start > 9) return std::nullopt;  // the fraction is dropped
    }
  }
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  if (pos == text.size()) {
    parsed.when = local_time_of(year, month, day, hour, minute, second);
    return parsed;
  }
  int offset_seconds = 0;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    const int sign = text[pos++] == '-' ? -1 : 1;
    int off_h = 0, off_m = 0;
    if (!digits(text, pos, 2, off_h)) return std::nullopt;
    if (pos < text.size() && text[pos] == ':') ++pos;
    if (!digits(text, pos, 2, off_m) || off_h > 18 || off_m > 59) return std::nullopt;
    offset_seconds = sign * (off_h * 3600 + off_m * 60);
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  // For "2024-03-10T12:00+03:00" the offset is 10800 seconds; subtracting it gives 09:00 UTC.
  const long long utc = days_from_civil(year, month, day) * 86400LL + hour * 3600LL + minute * 60LL + second;
  parsed.when = static_cast<std::time_t>(utc - offset_seconds);
  return parsed;
}

std::time_t local_day_start(std::time_t when, int day_offset) {
  std::tm parts{};
  localtime_r(&when, &parts);
  // The day number is moved, not the seconds, because a local day can last 23 or 25 hours.
  // `mktime` carries overflow: 31 January plus one becomes day 32, which is 1 February.
  return local_time_of(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday + day_offset, 0, 0, 0);
}

}  // namespace ostrel::organizer
