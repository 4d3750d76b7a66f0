#include "tools/organizer_time.h"

#include <ctime>

namespace ostrel {

// Howard Hinnant's civil-date algorithms (public domain), on 64-bit day counts.
std::int64_t days_from_civil(int year, int month, int day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end.
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  // Rounds down for negative years too, which keeps year_of_era within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t year_of_era = y - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era of 400 years has 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01.
  // For 2000-03-01 the era is 5 and day_of_era 0, giving 730485 - 719468 = 11017.
  return era * 146097 + day_of_era - 719468;
}

// The inverse of days_from_civil: 11017 becomes era 5, day 0 and so 2000-03-01. It sets only the
// date; callers fill in the time.
CivilDateTime civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  // The corrections take out leap days so that a leap year's last day stays in its own year. For
  // the era's last day, 146096 - 100 + 4 - 1 = 145999, and divided by 365 that is 399, not 400.
  const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t mp = (5 * day_of_year + 2) / 153;
  CivilDateTime out;
  out.day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  out.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  out.year = static_cast<int>(year_of_era + era * 400 + (out.month <= 2 ? 1 : 0));
  return out;
}

int weekday_monday_first(int year, int month, int day) {
  const std::int64_t days = days_from_civil(year, month, day);  // 1970-01-01 was a Thursday (3)
  // Monday is 0. The added 7 is for days before 1970, where % gives a negative remainder: day -1
  // yields (-1 + 7 + 3) % 7 = 2, a Wednesday.
  return static_cast<int>(((days % 7) + 7 + 3) % 7);
}

bool is_valid_date(int year, int month, int day) {
  // The month is checked before it indexes LENGTHS.
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int LENGTHS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int length = month == 2 && leap ? 29 : LENGTHS[month - 1];
  return day <= length;
}

// Moves the calendar date and keeps the clock time, with no regard to zone changes: 2024-02-28
// plus 2 is 2024-03-01 at the same hour. A negative count goes back.
CivilDateTime add_days(const CivilDateTime& when, int days) {
  CivilDateTime date = civil_from_days(days_from_civil(when.year, when.month, when.day) + days);
  date.hour = when.hour;
  date.minute = when.minute;
  date.second = when.second;
  date.microsecond = when.microsecond;
  return date;
}

std::string two_digits(int value) {
  std::string text = std::to_string(value);
  return text.size() < 2 ? "0" + text : text;
}

std::string four_digit_year(int year) {
  std::string text = std::to_string(year);
  while (text.size() < 4) text.insert(text.begin(), '0');
  return text;
}

std::string format_iso_seconds(const CivilDateTime& when) {
  return four_digit_year(when.year) + "-" + two_digits(when.month) + "-" + two_digits(when.day) + "T" +
         two_digits(when.hour) + ":" + two_digits(when.minute) + ":" + two_digits(when.second);
}

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` digits at `at`.
bool read_digits(std::string_view text, std::size_t& at, std::size_t count, int& out) {
  // On failure neither `at` nor `out` is changed; both are written only after all the digits have
  // been read.
  if (at + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!digit(text[at + i])) return false;
    value = value * 10 + (text[at + i] - '0');
  }
  at += count;
  out = value;
  return true;
}

bool read_char(std::string_view text, std::size_t& at, char expected) {
  if (at >= text.size() || text[at] != expected) return false;
  ++at;
  return true;
}

}  // namespace

// Accepts a full date, 'T' or a blank, and hours and minutes; seconds, fraction and offset may be
// absent. offset_minutes is assigned only when the text carries 'Z' or a signed offset.
std::optional<IsoDateTime> parse_iso_date_time(std::string_view text) {
  IsoDateTime out;
  CivilDateTime& t = out.local;
  std::size_t at = 0;
  if (!read_digits(text, at, 4, t.year) || !read_char(text, at, '-') || !read_digits(text, at, 2, t.month) ||
      !read_char(text, at, '-') || !read_digits(text, at, 2, t.day)) {
    return std::nullopt;
  }
  if (at >= text.size() || (text[at] != 'T' && text[at] != ' ')) return std::nullopt;
  ++at;
  if (!read_digits(text, at, 2, t.hour) || !read_char(text, at, ':') || !read_digits(text, at, 2, t.minute)) {
    return std::nullopt;
  }
  if (at < text.size() && text[at] == ':') {
    ++at;
    if (!read_digits(text, at, 2, t.second)) return std::nullopt;
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
      ++at;
      std::size_t digits = 0;
      int micro = 0;
      while (at < text.size() && digit(text[at])) {
        // Digits past the sixth are counted but dropped, and shorter fractions are scaled up
        // below: ".5" gives 500000, ".123456789" gives 123456.
        if (digits < 6) micro = micro * 10 + (text[at] - '0');
        ++digits;
        ++at;
      }
      if (digits == 0 || digits > 9) return std::nullopt;
      for (std::size_t i = digits; i < 6; ++i) micro *= 10;
      t.microsecond = micro;
      out.has_fraction = true;
    }
  }
  if (at < text.size()) {
    if (text[at] == 'Z') {
      ++at;
      out.offset_minutes = 0;
    } else if (text[at] == '+' || text[at] == '-') {
      const int sign = text[at] == '-' ? -1 : 1;
      ++at;
      int hours = 0;
      int minutes = 0;
      if (!read_digits(text, at, 2, hours)) return std::nullopt;
      if (at < text.size()) {
        // The colon is optional, so its result is ignored: "+03", "+0300" and "+03:00" all give
        // 180. A colon with no minutes after it is refused.
        read_char(text, at, ':');
        if (!read_digits(text, at, 2, minutes)) return std::nullopt;
      }
      if (hours > 23 || minutes > 59) return std::nullopt;
      out.offset_minutes = sign * (hours * 60 + minutes);
    }
  }
  if (at != text.size()) return std::nullopt;
  // The digit readers check only the form, so the ranges are tested here. A leap second, written
  // as 60, is refused.
  if (!is_valid_date(t.year, t.month, t.day) || t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  return out;
}

std::int64_t unix_seconds_at_offset(const CivilDateTime& local, int offset_minutes) {
  return days_from_civil(local.year, local.month, local.day) * 86400 + std::int64_t{local.hour} * 3600 +
         std::int64_t{local.minute} * 60 + local.second - static_cast<std::int64_t>(offset_minutes) * 60;
}

std::int64_t unix_seconds_of_local(const CivilDateTime& local, const LocalZone& zone) {
  const std::int64_t as_utc = unix_seconds_at_offset(local, 0);
  const auto offset_at = [&zone](std::int64_t instant) {
    return unix_seconds_at_offset(zone.local_time(instant), 0) - instant;
  };
  // The offsets a day before and a day after hold on either side of any change near the time.
  const std::int64_t before = offset_at(as_utc - 86400);
  const std::int64_t after = offset_at(as_utc + 86400);
  std::optional<std::int64_t> found;
  for (const std::int64_t offset : {before, after}) {
    const std::int64_t instant = as_utc - offset;
    if (offset_at(instant) == offset && (!found || instant < *found)) found = instant;
  }
  return found.value_or(as_utc - before);
}

std::string format_offset(int offset_minutes) {
  const char sign = offset_minutes < 0 ? '-' : '+';
  // Split after the sign is removed, since / and % would both carry it: -330 gives "-05:30", and
  // zero gives "+00:00".
  const int magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return std::string(1, sign) + two_digits(magnitude / 60) + ":" + two_digits(magnitude % 60);
}

namespace {

// Uses the variants of localtime that fill a caller's structure, so threads do not share the C
// library's static buffer.
class SystemZone final : public LocalZone {
 public:
  CivilDateTime local_time(std::int64_t unix_seconds) const override {
    const std::time_t seconds = static_cast<std::time_t>(unix_seconds);
    std::tm fields{};
#if defined(_WIN32)
    if (localtime_s(&fields, &seconds) != 0) return utc(unix_seconds);
#else
    if (localtime_r(&seconds, &fields) == nullptr) return utc(unix_seconds);
#endif
    CivilDateTime out;
    out.year = fields.tm_year + 1900;
    out.month = fields.tm_mon + 1;
    out.day = fields.tm_mday;
    out.hour = fields.tm_hour;
    out.minute = fields.tm_min;
    out.second = fields.tm_sec;
    return out;
  }

 private:
  // A moment the C library cannot place (outside its range) is shown in UTC.
  static CivilDateTime utc(std::int64_t unix_seconds) {
    std::int64_t days = unix_seconds / 86400;
    std::int64_t rest = unix_seconds % 86400;
    // Division truncates toward zero, so moments before 1970 borrow a day: -1 becomes day -1 with
    // 86399 s left, 1969-12-31 23:59:59.
    if (rest < 0) {
      rest += 86400;
      days -= 1;
    }
    CivilDateTime out = civil_from_days(days);
    out.hour = static_cast<int>(rest / 3600);
    out.minute = static_cast<int>(rest / 60 % 60);
    out.second = static_cast<int>(rest % 60);
    return out;
  }
};

}  // namespace

const LocalZone& system_local_zone() {
  static const SystemZone zone;
  return zone;
}

CivilDateTime local_now(const LocalZone& zone, std::chrono::system_clock::time_point now) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  std::int64_t seconds = micros / 1000000;
  std::int64_t fraction = micros % 1000000;
  // The same borrowing for microseconds, keeping the fraction within 0 to 999999: -1 microsecond
  // is second -1 with 999999.
  if (fraction < 0) {
    fraction += 1000000;
    seconds -= 1;
  }
  CivilDateTime local = zone.local_time(seconds);
  local.microsecond = static_cast<int>(fraction);
  return local;
}

std::string day_label(std::int64_t unix_seconds, std::int64_t now_seconds, const LocalZone& zone) {
  const CivilDateTime when = zone.local_time(unix_seconds);
  const CivilDateTime today = zone.local_time(now_seconds);
  // Compares calendar days in the zone, not elapsed hours: at 23:50 an event 20 minutes ahead is
  // already "yarin". Day numbers make this hold across month and year ends.
  const std::int64_t when_days = days_from_civil(when.year, when.month, when.day);
  const std::int64_t today_days = days_from_civil(today.year, today.month, today.day);
  if (when_days == today_days) return "bugun";
  if (when_days == today_days + 1) return "yarin";
  // Months are looked up by their number from 1, weekdays from 0 for Monday. Past days also get
  // this form, and the year is not shown.
  return std::to_string(when.day) + " " + std::string(TR_MONTHS[static_cast<std::size_t>(when.month)]) + " " +
         std::string(TR_WEEKDAYS[static_cast<std::size_t>(weekday_monday_first(when.year, when.month, when.day))]);
}

}  // namespace ostrel
