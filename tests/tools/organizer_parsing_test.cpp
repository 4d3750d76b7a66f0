// The organizer tools' readings of text as tables: reminder queries and due dates, and the
// Google Calendar date tokens.
#include <gtest/gtest.h>

#include "organizer_fakes.h"
#include "tools/calendar.h"
#include "tools/reminders.h"

namespace ostrel {
namespace {

// The limit follows from the mode: 1 for next, 10 for all, 8 for the others. An empty query reads
// as upcoming. Further words after the key word change nothing, as in "hepsini listele".
TEST(ReminderQuery, ModesAndDefaultLimits) {
  struct Case {
    const char* query;
    const char* mode;
    int limit;
  };
  // Turkish words are folded first: "bugün", "BUGÜN" and "bugun" are one word.
  for (const Case& c : {Case{"BUGUN", "today", 8},
                        Case{"today please", "today", 8},
                        Case{"bugün", "today", 8},
                        Case{"BUGÜN", "today", 8},
                        Case{"Bugünkü", "today", 8},
                        Case{"geçmiş", "overdue", 8},
                        Case{"Gecikmiş olanlar", "overdue", 8},
                        Case{"SIRADAKİ", "next", 1},
                        Case{"Sıradaki ne", "next", 1},
                        Case{"TÜM", "all", 10},
                        Case{"gecmis", "overdue", 8},
                        Case{"geciken", "overdue", 8},
                        Case{"Overdue", "overdue", 8},
                        Case{"sıradaki", "next", 1},
                        Case{"NEXT", "next", 1},
                        Case{"tümü", "all", 10},
                        Case{"hepsini listele", "all", 10},
                        Case{"all", "all", 10},
                        Case{"", "upcoming", 8},
                        Case{"yaklasan", "upcoming", 8}}) {
    // Names the row in a failure message, since the rows share the same check.
    SCOPED_TRACE(c.query);
    // Mode and limit are compared as one pair, so a right mode with the wrong limit still fails.
    EXPECT_EQ(reminders::_normalize_query(c.query), std::make_pair(std::string(c.mode), c.limit));
  }
}

// Text is brought to one layout: parts are padded (3.4.2026, day first, gives 2026-04-03), and
// seconds are dropped for local times and numeric offsets, where -0530 becomes -05:30. A time
// ending in Z keeps its seconds and turns into +00:00, with .25 written out as .250000.
TEST(ReminderDue, EveryLayout) {
  // `due` is empty both for blank input and for refused input. `ok` tells them apart: blank means
  // no due date, which is valid.
  struct Case {
    const char* text;
    bool ok;
    const char* due;
    bool all_day;
  };
  // The refused rows cover a day that does not exist (30 February), an hour out of range, slashes
  // as separators, plain words and text left over after a complete time.
  for (const Case& c : {Case{"", true, "", false},
                        Case{"   ", true, "", false},
                        Case{"2026-04-13", true, "2026-04-13", true},
                        Case{"13.04.2026", true, "2026-04-13", true},
                        Case{"3.4.2026", true, "2026-04-03", true},
                        Case{"2026-4-3", true, "2026-04-03", true},
                        Case{"13.04.2026 09:00", true, "2026-04-13T09:00", false},
                        Case{"2026-04-13T09:00:45", true, "2026-04-13T09:00", false},
                        Case{"2026-04-13T09:00:45.999", true, "2026-04-13T09:00", false},
                        Case{"2026-04-13T09:00+03:00", true, "2026-04-13T09:00+03:00", false},
                        Case{"2026-04-13T09:59:59-0530", true, "2026-04-13T09:59-05:30", false},
                        Case{"2026-04-13T06:00Z", true, "2026-04-13T06:00:00+00:00", false},
                        Case{"2026-04-13T06:00:30.25Z", true, "2026-04-13T06:00:30.250000+00:00", false},
                        Case{"2026-04-13 09:00", true, "2026-04-13T09:00", false},
                        Case{"2026-04-13 9:5:7", true, "2026-04-13T09:05", false},
                        Case{"2026-4-13T9:00", true, "2026-04-13T09:00", false},
                        Case{" 2026-04-13T09:00 ", true, "2026-04-13T09:00", false},
                        Case{"tomorrow", false, "", false},
                        Case{"2026-02-30", false, "", false},
                        Case{"2026-04-13T25:00", false, "", false},
                        Case{"13/04/2026", false, "", false},
                        Case{"2026-04-13T09:00 extra", false, "", false}}) {
    SCOPED_TRACE(c.text);
    const reminders::DueText due = reminders::_normalize_due_iso(c.text);
    EXPECT_EQ(due.ok, c.ok);
    EXPECT_EQ(due.due_iso, c.due);
    EXPECT_EQ(due.all_day, c.all_day);
    // The message is checked for refused rows alone; the accepted ones leave it open.
    if (!c.ok) {
      EXPECT_EQ(due.message, "Animsatici tarihi gecersiz. due_iso icin 'YYYY-MM-DD' veya 'YYYY-MM-DDTHH:MM' kullan.");
    }
  }
}

// A time becomes a UTC token ending in Z, while a date alone stays a bare day without any shift.
// Text that can't be read gives an empty token.
TEST(GoogleCalendar, DateTokens) {
  // At UTC itself a time without an offset reads the same either way; zones are tested with
  // the local zone in calendar_query_test.cpp.
  const testing::FixedOffsetZone utc(0);
  struct Case {
    const char* value;
    const char* token;
  };
  // The offset is subtracted to reach UTC: 01:30:59.75-02:30 is 04:00:59 with the fraction cut,
  // and 01:00+05:00 falls back to 20:00 on 28 February. 2025 has no 29 February and 24:00 is not
  // accepted as an hour, so both give nothing.
  for (const Case& c :
       {Case{"2025-03-01T10:00:00+03:00", "20250301T070000Z"}, Case{"2025-03-01T10:00", "20250301T100000Z"},
        Case{" 2025-03-01 01:30:59.75-02:30 ", "20250301T040059Z"}, Case{"2025-03-01T01:00+05:00", "20250228T200000Z"},
        Case{"2025-03-01T10:00Z", "20250301T100000Z"}, Case{"2025-03-01", "20250301"}, Case{"2025-3-1", "20250301"},
        Case{"2024-02-29", "20240229"}, Case{"2025-02-29", ""}, Case{"2025-03-01T24:00", ""}, Case{"yarin 10:00", ""},
        Case{"2025/03/01", ""}, Case{"", ""}, Case{"   ", ""}}) {
    // Brackets nothing around the value, so for the blank rows the expected token in the failure
    // text helps to find the row.
    SCOPED_TRACE(c.value);
    EXPECT_EQ(calendar::google_date_token(c.value, utc), c.token);
  }
  // A missing or unreadable end: an hour later, or the next day for a date (the end is exclusive).
  EXPECT_EQ(calendar::_google_event_dates("2025-03-01", "", utc), "20250301/20250302");
  // "sonra" can't be read as an end, so the next day is taken, here across the end of the year.
  EXPECT_EQ(calendar::_google_event_dates("2025-12-31", "sonra", utc), "20251231/20260101");
  // The added hour passes midnight, so the date has to move on with it.
  EXPECT_EQ(calendar::_google_event_dates("2025-03-01T23:30", "", utc), "20250301T233000Z/20250302T003000Z");
  // A readable end is used and converted with its own offset: 11:30+01:00 is 10:30 UTC.
  EXPECT_EQ(calendar::_google_event_dates("2025-03-01T10:00", "2025-03-01T11:30:00+01:00", utc),
            "20250301T100000Z/20250301T103000Z");
  EXPECT_EQ(calendar::_google_event_dates("2025-03-01T10:00", "2025-03-02", utc),
            "20250301T100000Z/20250301T110000Z");  // an end of the other kind counts as missing
  // Without a readable start the result is empty, even though the end is a good date.
  EXPECT_EQ(calendar::_google_event_dates("belki", "2025-03-01", utc), "");
}

}  // namespace
}  // namespace ostrel
