// Calendar query interpretation: one table of queries read at fixed local times, and the
// real time-zone database under daylight-saving changes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>

#include "tool_test_support.h"
#include "tools/calendar.h"
#include "tools/calendar_query.h"

namespace ostrel {
namespace {

using calendar::_add_months;
using calendar::_month_start;
using calendar::_normalize_query;

// The default time of day is not zero in hours, minutes or seconds, so a range that failed to go
// back to midnight would show it in start_iso.
CivilDateTime at(int year, int month, int day, int hour = 10, int minute = 30, int second = 15, int micro = 500) {
  return CivilDateTime{year, month, day, hour, minute, second, micro};
}

// One query with the plan expected for it. Rows whose mode is not "range" leave start and end
// empty, and the test then asks that the plan carry no payload at all.
struct QueryCase {
  const char* query;
  CivilDateTime now;
  const char* kind;
  const char* mode;
  const char* start;  // empty: no payload
  const char* end;
  // In the rows below, month ranges get 12 events per month, week ranges 8 per week and day ranges
  // 2 per day, with 60 as the ceiling. So 3 months give 36, and 12 weeks get 60 where 96 would be
  // due. A single day gets 8 rather than 2.
  int limit;
  // Still holds {count}, which is filled in once the events are known. It is empty for "next",
  // which answers with a single event and no count.
  const char* header;
  const char* empty;
};

// The order of the keyword checks matters where a query fits several rows: a month phrase wins
// over a number ("gelecek ay 3 gun" is next month), tomorrow wins over next, and "next week" is a
// week. "15 mayis" must not be read as a count of months although its word contains "ay"; it falls
// back to today.
TEST(CalendarQuery, EveryRowAndItsEdges) {
  const CivilDateTime march15 = at(2025, 3, 15);
  // Counts are pulled into range before use: months to 1 to 12, weeks to at most 12, days to 1 to
  // 365, even for a number too long for 64 bits. A month range counts the current month and ends
  // on the first of a month, so "3ay" on 15 March ends on 1 June. Day ranges follow the calendar:
  // 10 days from 25 February 2024 pass the 29th and end on 6 March.
  const std::vector<QueryCase> cases = {
      {"", march15, "today", "today", "", "", 6,
       "Bugun icin {count} etkinlik buldum:", "Bugun takviminde etkinlik gorunmuyor."},
      {"  \t ", march15, "today", "today", "", "", 6,
       "Bugun icin {count} etkinlik buldum:", "Bugun takviminde etkinlik gorunmuyor."},
      {"gelecek ay", at(2025, 1, 31), "next_month", "range", "2025-02-01T00:00:00", "2025-03-01T00:00:00", 24,
       "Gelecek ay icin {count} etkinlik buldum:", "Gelecek ay takviminde etkinlik gorunmuyor."},
      {"next month", at(2025, 12, 20), "next_month", "range", "2026-01-01T00:00:00", "2026-02-01T00:00:00", 24,
       "Gelecek ay icin {count} etkinlik buldum:", "Gelecek ay takviminde etkinlik gorunmuyor."},
      {"Önümüzdeki ay", march15, "next_month", "range", "2025-04-01T00:00:00", "2025-05-01T00:00:00", 24,
       "Gelecek ay icin {count} etkinlik buldum:", "Gelecek ay takviminde etkinlik gorunmuyor."},
      {"gelecek ay 3 gun", march15, "next_month", "range", "2025-04-01T00:00:00", "2025-05-01T00:00:00", 24,
       "Gelecek ay icin {count} etkinlik buldum:", "Gelecek ay takviminde etkinlik gorunmuyor."},
      {"bu ay", march15, "this_month", "range", "2025-03-01T00:00:00", "2025-04-01T00:00:00", 24,
       "Bu ay icin {count} etkinlik buldum:", "Bu ay takviminde etkinlik gorunmuyor."},
      {"This Month", at(2024, 12, 31), "this_month", "range", "2024-12-01T00:00:00", "2025-01-01T00:00:00", 24,
       "Bu ay icin {count} etkinlik buldum:", "Bu ay takviminde etkinlik gorunmuyor."},
      {"bu ay 2 hafta", march15, "this_month", "range", "2025-03-01T00:00:00", "2025-04-01T00:00:00", 24,
       "Bu ay icin {count} etkinlik buldum:", "Bu ay takviminde etkinlik gorunmuyor."},
      {"1 ay", march15, "months", "range", "2025-03-15T00:00:00", "2025-04-01T00:00:00", 12,
       "Onumuzdeki 1 ay icin {count} etkinlik buldum:", "Onumuzdeki 1 ayda takviminde etkinlik gorunmuyor."},
      {"3ay", march15, "months", "range", "2025-03-15T00:00:00", "2025-06-01T00:00:00", 36,
       "Onumuzdeki 3 ay icin {count} etkinlik buldum:", "Onumuzdeki 3 ayda takviminde etkinlik gorunmuyor."},
      {"onumuzdeki 24 ay", march15, "months", "range", "2025-03-15T00:00:00", "2026-03-01T00:00:00", 60,
       "Onumuzdeki 12 ay icin {count} etkinlik buldum:", "Onumuzdeki 12 ayda takviminde etkinlik gorunmuyor."},
      {"0 months", at(2025, 11, 5), "months", "range", "2025-11-05T00:00:00", "2025-12-01T00:00:00", 12,
       "Onumuzdeki 1 ay icin {count} etkinlik buldum:", "Onumuzdeki 1 ayda takviminde etkinlik gorunmuyor."},
      {"2 months", at(2025, 11, 5), "months", "range", "2025-11-05T00:00:00", "2026-01-01T00:00:00", 24,
       "Onumuzdeki 2 ay icin {count} etkinlik buldum:", "Onumuzdeki 2 ayda takviminde etkinlik gorunmuyor."},
      {"2 hafta", march15, "weeks", "range", "2025-03-15T00:00:00", "2025-03-29T00:00:00", 16,
       "Onumuzdeki 2 hafta icin {count} etkinlik buldum:", "Onumuzdeki 2 haftada takviminde etkinlik gorunmuyor."},
      {"20 weeks", march15, "weeks", "range", "2025-03-15T00:00:00", "2025-06-07T00:00:00", 60,
       "Onumuzdeki 12 hafta icin {count} etkinlik buldum:", "Onumuzdeki 12 haftada takviminde etkinlik gorunmuyor."},
      {"30 gun", march15, "days", "range", "2025-03-15T00:00:00", "2025-04-14T00:00:00", 60,
       "Onumuzdeki 30 gun icin {count} etkinlik buldum:", "Onumuzdeki 30 gunde takviminde etkinlik gorunmuyor."},
      {"0 gun", march15, "days", "range", "2025-03-15T00:00:00", "2025-03-16T00:00:00", 8,
       "Onumuzdeki 1 gun icin {count} etkinlik buldum:", "Onumuzdeki 1 gunde takviminde etkinlik gorunmuyor."},
      {"400 days", march15, "days", "range", "2025-03-15T00:00:00", "2026-03-15T00:00:00", 60,
       "Onumuzdeki 365 gun icin {count} etkinlik buldum:", "Onumuzdeki 365 gunde takviminde etkinlik gorunmuyor."},
      {"99999999999999999999999 days", march15, "days", "range", "2025-03-15T00:00:00", "2026-03-15T00:00:00", 60,
       "Onumuzdeki 365 gun icin {count} etkinlik buldum:", "Onumuzdeki 365 gunde takviminde etkinlik gorunmuyor."},
      {"7 gün", march15, "days", "range", "2025-03-15T00:00:00", "2025-03-22T00:00:00", 14,
       "Onumuzdeki 7 gun icin {count} etkinlik buldum:", "Onumuzdeki 7 gunde takviminde etkinlik gorunmuyor."},
      {"onumuzdeki 10   gun", at(2024, 2, 25), "days", "range", "2024-02-25T00:00:00", "2024-03-06T00:00:00", 20,
       "Onumuzdeki 10 gun icin {count} etkinlik buldum:", "Onumuzdeki 10 gunde takviminde etkinlik gorunmuyor."},
      {"15 mayis", march15, "today", "today", "", "", 6,
       "Bugun icin {count} etkinlik buldum:", "Bugun takviminde etkinlik gorunmuyor."},
      {"yarin", march15, "tomorrow", "tomorrow", "", "", 6,
       "Yarin icin {count} etkinlik buldum:", "Yarin takviminde etkinlik gorunmuyor."},
      {"Tomorrow next", march15, "tomorrow", "tomorrow", "", "", 6,
       "Yarin icin {count} etkinlik buldum:", "Yarin takviminde etkinlik gorunmuyor."},
      {"next week", march15, "week", "week", "", "", 10,
       "Onumuzdeki 7 gun icin {count} etkinlik buldum:", "Onumuzdeki 7 gunde takviminde etkinlik gorunmuyor."},
      {"bu hafta", march15, "week", "week", "", "", 10,
       "Onumuzdeki 7 gun icin {count} etkinlik buldum:", "Onumuzdeki 7 gunde takviminde etkinlik gorunmuyor."},
      {"SIRADAKI", march15, "next", "next", "", "", 1, "", "Siradaki takvim etkinligini bulamadim."},
      {"sıradaki toplanti", march15, "next", "next", "", "", 1, "", "Siradaki takvim etkinligini bulamadim."},
      {"sonraki", march15, "next", "next", "", "", 1, "", "Siradaki takvim etkinligini bulamadim."},
      {"ajanda", march15, "agenda", "agenda", "", "", 8,
       "Yaklasan ajandanda {count} etkinlik var:", "Yaklasan takvim etkinligi gorunmuyor."},
      {"Yaklaşan", march15, "agenda", "agenda", "", "", 8,
       "Yaklasan ajandanda {count} etkinlik var:", "Yaklasan takvim etkinligi gorunmuyor."},
      {"upcoming", march15, "agenda", "agenda", "", "", 8,
       "Yaklasan ajandanda {count} etkinlik var:", "Yaklasan takvim etkinligi gorunmuyor."},
      {"bugün", march15, "today", "today", "", "", 6,
       "Bugun icin {count} etkinlik buldum:", "Bugun takviminde etkinlik gorunmuyor."},
  };
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.query);
    const calendar::CalendarQueryPlan plan = _normalize_query(c.query, c.now);
    EXPECT_EQ(plan.kind, c.kind);
    EXPECT_EQ(plan.helper_mode, c.mode);
    if (*c.start == '\0') {
      EXPECT_FALSE(plan.payload.has_value());
    } else {
      ASSERT_TRUE(plan.payload.has_value());
      EXPECT_EQ(plan.payload->start_iso, c.start);
      EXPECT_EQ(plan.payload->end_iso, c.end);
    }
    EXPECT_EQ(plan.default_limit, c.limit);
    EXPECT_EQ(plan.header, c.header);
    EXPECT_EQ(plan.empty, c.empty);
  }
}

// Every keyword test reads the folded query: Turkish letters, capitals and the dotted İ.
TEST(CalendarQuery, TurkishWordsInAnyCasePickTheirRow) {
  // With 4 January 2027 as today, 3 days end on the 7th, 2 weeks on the 18th, this month on 1
  // February and next month on 1 March; the end is the first moment outside the range.
  const CivilDateTime now = at(2027, 1, 4);
  struct Case {
    const char* query;
    const char* kind;
    const char* end;  // of the range rows
  };
  // Capitals are the hard part: the dotted i has the capital İ and the dotless ı has the plain I,
  // so YARIN and SIRADAKİ must end up as the same letters as yarın and sıradaki. "yarinki" shows
  // that a keyword also counts as the start of a longer word.
  const Case cases[] = {
      {"yarın", "tomorrow", ""},
      {"YARIN", "tomorrow", ""},
      {"Yarın ne var?", "tomorrow", ""},
      {"yarinki toplantilar", "tomorrow", ""},
      {"bugün", "today", ""},
      {"BUGÜN", "today", ""},
      {"sıradaki", "next", ""},
      {"SIRADAKİ", "next", ""},
      {"yaklaşan", "agenda", ""},
      {"YAKLAŞAN", "agenda", ""},
      {"önümüzdeki 3 gün", "days", "2027-01-07T00:00:00"},
      {"ÖNÜMÜZDEKİ 3 GÜN", "days", "2027-01-07T00:00:00"},
      {"Önümüzdeki 2 hafta", "weeks", "2027-01-18T00:00:00"},
      {"ÖNÜMÜZDEKİ AY", "next_month", "2027-03-01T00:00:00"},
      {"Bu Ay", "this_month", "2027-02-01T00:00:00"},
  };
  for (const Case& c : cases) {
    const calendar::CalendarQueryPlan plan = _normalize_query(c.query, now);
    EXPECT_EQ(plan.kind, c.kind) << c.query;
    if (*c.end) {
      ASSERT_TRUE(plan.payload.has_value()) << c.query;
      EXPECT_EQ(plan.payload->end_iso, c.end) << c.query;
    }
  }
}

// The result is the first of the target month whatever day went in, so a short month cannot cause
// trouble. Counted in months, March 2025 is 2025 * 12 + 2 = 24302; less 3 is 24299, which is 2024
// with remainder 11, so December. With -15 the year has to go down by two.
TEST(CalendarQuery, MonthArithmeticCarriesTheYearBothWays) {
  const CivilDateTime when = at(2025, 3, 15, 7, 8, 9, 10);
  EXPECT_EQ(_month_start(when), (CivilDateTime{2025, 3, 1, 0, 0, 0, 0}));
  EXPECT_EQ(_add_months(when, 10), (CivilDateTime{2026, 1, 1, 7, 8, 9, 10})) << "time of day kept";
  EXPECT_EQ(_add_months(when, -3), (CivilDateTime{2024, 12, 1, 7, 8, 9, 10}));
  EXPECT_EQ(_add_months(when, -15), (CivilDateTime{2023, 12, 1, 7, 8, 9, 10}));
  EXPECT_EQ(_add_months(when, 0), (CivilDateTime{2025, 3, 1, 7, 8, 9, 10}));
}

// The process's zone set for the test and put back after it. Safe here: gtest runs the test on
// its one thread and nothing else reads the zone meanwhile. (The program itself never sets TZ.)
class ZoneScope {
 public:
  // The old value is copied into a string, because the pointer from getenv may no longer be good
  // once setenv has run. tzset then makes the C library take up the new zone.
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // If TZ was not set before, it is removed again: an empty TZ would mean UTC and not the system's
  // own zone.
  ~ZoneScope() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  std::optional<std::string> old_;
};

// now_utc is the instant taken as the present; local_now is that instant on the zone's clock,
// checked before the range so that a wrong offset shows up on its own.
struct ZoneCase {
  const char* zone;
  std::int64_t now_utc;  // seconds
  const char* query;
  const char* local_now;
  const char* start;
  const char* end;
};

TEST(CalendarQuery, RangesEndAtLocalMidnightAcrossDaylightSavingChanges) {
  // Without the zone files the C library would quietly treat the name as UTC, and the rows would
  // fail for a reason that has nothing to do with the ranges.
  if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")) GTEST_SKIP() << "no time-zone database";
  // Adding days as multiples of 86400 seconds would miss midnight in several rows. In the "1 week"
  // row, 7 November 2015 starts at +03:00, and 7 * 86400 seconds later the clock, by then at
  // +02:00, shows 23:00 on the 13th and not 00:00 on the 14th. The "3 gun" row crosses Berlin's
  // change on 26 October 2025. The "1 hafta" row crosses none: it starts at local midnight while
  // UTC is still on the day before.
  const std::vector<ZoneCase> cases = {
      // Berlin springs forward on 29 March 2026 and falls back on 25 October 2026.
      {"Europe/Berlin", 1774591200 /* 2026-03-27T06:00Z */, "2 hafta", "2026-03-27T07:00:00", "2026-03-27T00:00:00",
       "2026-04-10T00:00:00"},
      {"Europe/Berlin", 1777154400 /* 2026-04-25T22:00Z */, "1 hafta", "2026-04-26T00:00:00", "2026-04-26T00:00:00",
       "2026-05-03T00:00:00"},
      {"Europe/Berlin", 1761343200 /* 2025-10-24T22:00Z */, "3 gun", "2025-10-25T00:00:00", "2025-10-25T00:00:00",
       "2025-10-28T00:00:00"},
      // Istanbul kept summer time until 2016: it sprang forward on 29 March 2015 and fell back
      // late, on 8 November 2015; since September 2016 it stays at +03:00.
      {"Europe/Istanbul", 1427430600 /* 2015-03-27T04:30Z */, "7 gun", "2015-03-27T06:30:00", "2015-03-27T00:00:00",
       "2015-04-03T00:00:00"},
      {"Europe/Istanbul", 1446847200 /* 2015-11-06T22:00Z */, "1 week", "2015-11-07T01:00:00", "2015-11-07T00:00:00",
       "2015-11-14T00:00:00"},
      {"Europe/Istanbul", 1427673600 /* 2015-03-30T00:00Z */, "bu ay", "2015-03-30T03:00:00", "2015-03-01T00:00:00",
       "2015-04-01T00:00:00"},
  };
  for (const ZoneCase& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.query);
    // Must come before system_local_zone() is used, and it ends with the row, so the next row
    // starts from the original zone.
    ZoneScope zone(c.zone);
    const CivilDateTime now =
        local_now(system_local_zone(), std::chrono::system_clock::time_point(std::chrono::seconds(c.now_utc)));
    EXPECT_EQ(format_iso_seconds(now), c.local_now);
    const calendar::CalendarQueryPlan plan = _normalize_query(c.query, now);
    ASSERT_TRUE(plan.payload.has_value());
    EXPECT_EQ(plan.payload->start_iso, c.start);
    EXPECT_EQ(plan.payload->end_iso, c.end);
  }
}

// The Google road's event link: a wall-clock time of the user's zone is written in UTC (the
// link's "Z" times), so the event lands at the hour the user said, in winter and in summer.
TEST(GoogleCalendarLink, LocalTimesAreWrittenInUtcWithAnHourByDefault) {
  if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Istanbul")) GTEST_SKIP() << "no time-zone database";
  struct Case {
    const char* zone;
    const char* start;
    const char* end;
    const char* dates;
  };
  // 10:00 at +03:00 is 07:00Z, and an empty end becomes one hour after the start. A date without a
  // time is an all-day event, written with the following day as its end. An offset in the text
  // beats the zone: 10:00+01:00 is 09:00Z. In the Berlin rows, 02:30 at +01:00 gives 01:30Z and
  // 02:30 at +02:00 gives 00:30Z.
  const Case cases[] = {
      // Istanbul today: +03:00 all year.
      {"Europe/Istanbul", "2027-01-05T10:00", "", "20270105T070000Z/20270105T080000Z"},
      {"Europe/Istanbul", "2027-07-05T10:00", "", "20270705T070000Z/20270705T080000Z"},
      // Istanbul in 2015: +02:00 in winter, +03:00 in summer.
      {"Europe/Istanbul", "2015-01-05T10:00", "", "20150105T080000Z/20150105T090000Z"},
      {"Europe/Istanbul", "2015-07-05T10:00", "2015-07-05T11:30", "20150705T070000Z/20150705T083000Z"},
      {"Europe/Istanbul", "2027-01-05T10:00+01:00", "", "20270105T090000Z/20270105T100000Z"},  // its own offset
      {"Europe/Istanbul", "2027-01-05", "", "20270105/20270106"},
      // Berlin: 02:30 is skipped on 29 March 2026 (read as +01:00) and passed twice on
      // 25 October 2026 (the first, +02:00).
      {"Europe/Berlin", "2026-03-29T02:30", "", "20260329T013000Z/20260329T023000Z"},
      {"Europe/Berlin", "2026-10-25T02:30", "", "20261025T003000Z/20261025T013000Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.start);
    ZoneScope zone(c.zone);
    EXPECT_EQ(calendar::_google_event_dates(c.start, c.end, system_local_zone()), c.dates);
  }
  ZoneScope zone("Europe/Istanbul");
  // Empty optional texts are left out of the link, and the slash between the two dates stays
  // unescaped. The comparison covers the ending alone, because the host can be changed through the
  // environment.
  const std::string link =
      calendar::_google_event_create_url("Toplanti", "2027-01-05T10:00", "", "", "", system_local_zone());
  EXPECT_THAT(link,
              ::testing::EndsWith("/calendar/u/0/r/eventedit?text=Toplanti&dates=20270105T070000Z/20270105T080000Z"));
}

// Today and tomorrow are told apart by the local date, not by the distance in hours: two
// timestamps one second apart get different labels at local midnight. Yesterday has no word of its
// own and gets its date and weekday.
TEST(CalendarQuery, DayNamesAndLabelsFollowTheLocalDate) {
  ZoneScope zone("Europe/Istanbul");
  const LocalZone& local = system_local_zone();
  const std::int64_t now = 1741167000;  // 2025-03-05T09:30Z, Wednesday 12:30 in Istanbul
  EXPECT_EQ(day_label(now, now, local), "bugun");
  EXPECT_EQ(day_label(1741208399, now, local), "bugun") << "23:59:59 local";
  EXPECT_EQ(day_label(1741208400, now, local), "yarin") << "00:00 local the next day";
  EXPECT_EQ(day_label(now + 2 * 86400, now, local), "7 Mart Cuma");
  EXPECT_EQ(day_label(now - 86400, now, local), "4 Mart Sali");
  EXPECT_EQ(day_label(1746057600, now, local), "1 Mayis Persembe");  // 2025-05-01
  // Weekdays are indexed from 0 with Monday first, while months are indexed by their number, 12
  // being December.
  EXPECT_EQ(TR_WEEKDAYS[0], "Pazartesi");
  EXPECT_EQ(TR_MONTHS[12], "Aralik");
}

}  // namespace
}  // namespace ostrel
