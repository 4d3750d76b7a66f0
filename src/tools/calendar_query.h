#pragma once
// Turning the model's free-text calendar query ("bugun", "2 hafta", "gelecek ay", ...) into the
// plan the calendar tool executes: the helper mode, the date range for explicit periods, the
// default number of events, and the answer's header and empty-result sentences. Pure functions
// over the given local wall-clock time; any thread.
#include <optional>
#include <string>
#include <string_view>

#include "tools/organizer_time.h"

namespace ostrel::calendar {

// A local wall-clock range without offset: start inclusive, end exclusive, "YYYY-MM-DDTHH:MM:SS".
struct RangePayload {
  std::string start_iso;
  std::string end_iso;
  friend bool operator==(const RangePayload&, const RangePayload&) = default;
};

struct CalendarQueryPlan {
  std::string helper_mode;              // range, tomorrow, week, next, agenda, today
  std::optional<RangePayload> payload;  // for range only
  int default_limit = 6;
  std::string kind;    // next_month, this_month, months, weeks, days, tomorrow, week, next, agenda, today
  std::string header;  // holds "{count}"; empty for next
  std::string empty;   // the whole answer when nothing is found
};

// The plan for a query read at the local time `now` (empty or blank: today).
CalendarQueryPlan _normalize_query(std::string_view query, const CivilDateTime& now);

// The first day of the month of `when`, at 00:00:00.000000.
CivilDateTime _month_start(const CivilDateTime& when);

// The first day of the month `months` months after that of `when`, the time of day kept.
CivilDateTime _add_months(const CivilDateTime& when, int months);

RangePayload _range_payload(const CivilDateTime& start, const CivilDateTime& end);

}  // namespace ostrel::calendar
