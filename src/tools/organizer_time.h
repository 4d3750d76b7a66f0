#pragma once
// Civil (wall-clock) dates and times for the calendar and reminder tools, the local time zone
// behind an interface, and the Turkish day and month names. Pure functions; any thread.
//
// Design note: date ranges are computed on civil dates (year, month, day), never by adding
// seconds to an instant, so "today 00:00 plus 14 days" is midnight again even when a
// daylight-saving change lies in between. The only zone-dependent step is turning an instant
// (a helper's Unix time) into local wall-clock fields, which LocalZone does. The system zone
// uses the C library's localtime_r on the process's own zone; the process never changes TZ,
// because setting it while other threads read the zone is not safe.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

struct CivilDateTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
  friend bool operator==(const CivilDateTime&, const CivilDateTime&) = default;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(int year, int month, int day);
CivilDateTime civil_from_days(std::int64_t days);

// 0 = Monday ... 6 = Sunday.
int weekday_monday_first(int year, int month, int day);

// Whether the date exists (month 1..12, day within the month, leap years counted).
bool is_valid_date(int year, int month, int day);

// The same wall-clock time `days` calendar days later.
CivilDateTime add_days(const CivilDateTime& when, int days);

// "YYYY-MM-DDTHH:MM:SS", four-digit year, no fraction, no offset.
std::string format_iso_seconds(const CivilDateTime& when);

// An ISO 8601 local date with a time of day: YYYY-MM-DD, "T" or a blank, HH:MM, optional :SS
// with an optional fraction (1 to 9 digits, "." or ","), optional offset "Z", +HH:MM, +HHMM
// or +HH. The whole text must match and every field must be in range.
struct IsoDateTime {
  CivilDateTime local;
  bool has_fraction = false;
  std::optional<int> offset_minutes;  // east of UTC
};
std::optional<IsoDateTime> parse_iso_date_time(std::string_view text);

// Unix seconds of a wall-clock time at a fixed offset.
std::int64_t unix_seconds_at_offset(const CivilDateTime& local, int offset_minutes);

// "+03:00" / "-05:30" / "+00:00".
std::string format_offset(int offset_minutes);

// Unix seconds that the tools accept from a helper: after 1970 and before the year 10000.
inline constexpr std::int64_t MAX_UNIX_SECONDS = 253402300799;

// The local time zone: wall-clock fields of an instant.
class LocalZone {
 public:
  virtual ~LocalZone() = default;
  virtual CivilDateTime local_time(std::int64_t unix_seconds) const = 0;
};

// Unix seconds of a wall-clock time in `zone`. A time the clocks pass twice (turned back) is
// the earlier instant; a time they skip (turned forward) is read with the offset before the
// change, as a clock that was not yet turned would show it.
std::int64_t unix_seconds_of_local(const CivilDateTime& local, const LocalZone& zone);

// The zone of this process (TZ, /etc/localtime), through localtime_r / localtime_s.
const LocalZone& system_local_zone();

// The local wall clock at a moment, microseconds included.
CivilDateTime local_now(const LocalZone& zone, std::chrono::system_clock::time_point now);

// Monday first: "Pazartesi" ... "Pazar".
inline constexpr std::array<std::string_view, 7> TR_WEEKDAYS = {"Pazartesi", "Sali",      "Carsamba", "Persembe",
                                                                "Cuma",      "Cumartesi", "Pazar"};
// Index 1..12; index 0 is empty.
inline constexpr std::array<std::string_view, 13> TR_MONTHS = {
    "", "Ocak", "Subat", "Mart", "Nisan", "Mayis", "Haziran", "Temmuz", "Agustos", "Eylul", "Ekim", "Kasim", "Aralik"};

// The day label of an instant against now, both in the local zone: "bugun", "yarin", or
// "5 Mart Carsamba".
std::string day_label(std::int64_t unix_seconds, std::int64_t now_seconds, const LocalZone& zone);

// Two digits with a leading zero.
std::string two_digits(int value);

// A year (1..9999) in four digits, with leading zeros: 987 -> "0987".
std::string four_digit_year(int year);

}  // namespace ostrel
