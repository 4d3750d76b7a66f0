/*
 * Turns a free-form Turkish or English request into a plan that says which helper mode to run, for
 * which dates, how many events to show and which texts to use. _normalize_query folds the text and
 * tests it against phrases in a fixed order, where the first match wins, so specific phrases must
 * stay ahead of the single words they contain. Simple requests become a fixed plan with a mode
 * name alone; calendar months and counted periods become a range plan with start and end times.
 */
#include "tools/calendar_query.h"

#include <algorithm>
#include <initializer_list>

#include "platform/text.h"

namespace ostrel::calendar {

namespace {

// Finds substrings, not whole words, so Turkish endings still match: "haftaya" contains "hafta".
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return text.find(word) != text.npos; });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The number of the first "<digits><optional blanks><unit>" in the text, or nothing. A number
// too long for an int saturates; the callers clamp it anyway.
std::optional<long long> number_before_unit(std::string_view text, std::initializer_list<std::string_view> units) {
  for (std::size_t start = 0; start < text.size(); ++start) {
    // Starts only at the first digit of a number; otherwise a failed try at "12" would go on with
    // "2".
    if (!is_digit(text[start]) || (start > 0 && is_digit(text[start - 1]))) continue;
    std::size_t end = start;
    long long value = 0;
    while (end < text.size() && is_digit(text[end])) {
      // Stops growing above 100000000000, so the value stays below about 10^12 and cannot
      // overflow, while the remaining digits are still consumed.
      value = value > 100000000000LL ? value : value * 10 + (text[end] - '0');
      ++end;
    }
    std::size_t unit_at = end;
    while (unit_at < text.size() && is_blank(text[unit_at])) ++unit_at;
    const std::string_view rest = text.substr(unit_at);
    for (std::string_view unit : units) {
      // A prefix is enough: "3 gunluk" matches "gun". If no unit follows, the scan goes on to the
      // next number.
      if (rest.substr(0, unit.size()) == unit) return value;
    }
  }
  return std::nullopt;
}

// Clamps before narrowing, so a saturated value becomes `high` instead of being cut to an
// arbitrary int.
int clamp_count(long long value, int low, int high) {
  return static_cast<int>(std::clamp<long long>(value, low, high));
}

// Fills in the first placeholder only and leaves "{count}" alone, which get_calendar_events
// replaces later.
std::string replaced(std::string text, std::string_view name, const std::string& value) {
  const std::size_t at = text.find(name);
  if (at != std::string::npos) text.replace(at, name.size(), value);
  return text;
}

CivilDateTime midnight(const CivilDateTime& when) {
  CivilDateTime out = when;
  out.hour = out.minute = out.second = out.microsecond = 0;
  return out;
}

CalendarQueryPlan fixed_plan(std::string mode, int limit, std::string header, std::string empty) {
  CalendarQueryPlan plan;
  // Copied before the next line moves `mode` away; swapping the two would leave helper_mode with a
  // moved-from string.
  plan.helper_mode = mode;
  plan.kind = std::move(mode);
  plan.default_limit = limit;
  plan.header = std::move(header);
  plan.empty = std::move(empty);
  return plan;
}

CalendarQueryPlan range_plan(std::string kind, const CivilDateTime& start, const CivilDateTime& end, int limit,
                             std::string header, std::string empty) {
  // The helper sees "range" whatever the period, while `kind` keeps the finer name for the
  // caller's own decisions.
  CalendarQueryPlan plan = fixed_plan("range", limit, std::move(header), std::move(empty));
  plan.kind = std::move(kind);
  plan.payload = _range_payload(start, end);
  return plan;
}

}  // namespace

CivilDateTime _month_start(const CivilDateTime& when) {
  CivilDateTime out = midnight(when);
  out.day = 1;
  return out;
}

// Counts in whole months so that the year carries over: December 2025 plus 1 is 24300 + 11 + 1 =
// 24312, which gives year 2026 and index 0, January. The day becomes 1, so no month can be too
// short for it.
CivilDateTime _add_months(const CivilDateTime& when, int months) {
  const long long count = static_cast<long long>(when.year) * 12 + (when.month - 1) + months;
  long long year = count / 12;
  long long month_index = count % 12;
  // The remainder of a negative count is negative; this moves it back into 0 to 11 and the year
  // down by one.
  if (month_index < 0) {
    month_index += 12;
    year -= 1;
  }
  CivilDateTime out = when;
  out.year = static_cast<int>(year);
  out.month = static_cast<int>(month_index) + 1;
  out.day = 1;
  return out;
}

RangePayload _range_payload(const CivilDateTime& start, const CivilDateTime& end) {
  return {format_iso_seconds(start), format_iso_seconds(end)};
}

CalendarQueryPlan _normalize_query(std::string_view query, const CivilDateTime& now) {
  // Folded first, so "Yarın", "YARIN" and "yarin" are one word, as are "önümüzdeki 3 gün" and
  // "onumuzdeki 3 gun".
  std::string text = fold_for_lookup(query);
  if (text.empty()) text = "today";
  const CivilDateTime today = midnight(now);
  const CivilDateTime this_month = _month_start(now);

  // Must come before the bare "next" test below, which "next month" would also match.
  if (contains_any(text, {"gelecek ay", "onumuzdeki ay", "next month"})) {
    const CivilDateTime next = _add_months(this_month, 1);
    return range_plan("next_month", next, _add_months(next, 1), 24,
                      "Gelecek ay icin {count} etkinlik buldum:", "Gelecek ay takviminde etkinlik gorunmuyor.");
  }
  if (contains_any(text, {"bu ay", "this month"})) {
    return range_plan("this_month", this_month, _add_months(this_month, 1), 24,
                      "Bu ay icin {count} etkinlik buldum:", "Bu ay takviminde etkinlik gorunmuyor.");
  }
  if (const auto months = number_before_unit(text, {"ay", "month", "months"})) {
    const int n = clamp_count(*months, 1, 12);
    const std::string shown = std::to_string(n);
    // Runs from today to the start of a month, not over full months: "3 ay" asked on 15 March ends
    // on 1 June. The limit grows with the period, here to 36, and stops at 60.
    return range_plan("months", today, _add_months(this_month, n), std::min(60, std::max(12, 12 * n)),
                      replaced("Onumuzdeki {months} ay icin {count} etkinlik buldum:", "{months}", shown),
                      replaced("Onumuzdeki {months} ayda takviminde etkinlik gorunmuyor.", "{months}", shown));
  }
  if (const auto weeks = number_before_unit(text, {"hafta", "week", "weeks"})) {
    const int n = clamp_count(*weeks, 1, 12);
    const std::string shown = std::to_string(n);
    // Two weeks give 14 days and a limit of 16; from eight weeks on the limit stays at 60.
    return range_plan("weeks", today, add_days(today, 7 * n), std::min(60, std::max(8, 8 * n)),
                      replaced("Onumuzdeki {weeks} hafta icin {count} etkinlik buldum:", "{weeks}", shown),
                      replaced("Onumuzdeki {weeks} haftada takviminde etkinlik gorunmuyor.", "{weeks}", shown));
  }
  if (const auto days = number_before_unit(text, {"gun", "day", "days"})) {
    const int n = clamp_count(*days, 1, 365);
    const std::string shown = std::to_string(n);
    // Up to 4 days keep the minimum limit of 8, 10 days give 20, and from 30 days on it is 60.
    return range_plan("days", today, add_days(today, n), std::min(60, std::max(8, 2 * n)),
                      replaced("Onumuzdeki {days} gun icin {count} etkinlik buldum:", "{days}", shown),
                      replaced("Onumuzdeki {days} gunde takviminde etkinlik gorunmuyor.", "{days}", shown));
  }
  if (contains_any(text, {"yarin", "tomorrow"})) {
    return fixed_plan("tomorrow", 6, "Yarin icin {count} etkinlik buldum:", "Yarin takviminde etkinlik gorunmuyor.");
  }
  // Reached only without a number before the unit, as "2 hafta" was taken above. It stands before
  // the "next" test, so "next week" lists a week and not a single event.
  if (contains_any(text, {"hafta", "week"})) {
    return fixed_plan("week", 10, "Onumuzdeki 7 gun icin {count} etkinlik buldum:",
                      "Onumuzdeki 7 gunde takviminde etkinlik gorunmuyor.");
  }
  if (contains_any(text, {"siradaki", "sonraki", "next"})) {
    return fixed_plan("next", 1, "", "Siradaki takvim etkinligini bulamadim.");
  }
  if (contains_any(text, {"ajanda", "agenda", "yaklasan", "upcoming"})) {
    return fixed_plan("agenda", 8, "Yaklasan ajandanda {count} etkinlik var:", "Yaklasan takvim etkinligi gorunmuyor.");
  }
  // Text that matches nothing is treated like an empty query, so an unknown request still gets an
  // answer.
  return fixed_plan("today", 6, "Bugun icin {count} etkinlik buldum:", "Bugun takviminde etkinlik gorunmuyor.");
}

}  // namespace ostrel::calendar
