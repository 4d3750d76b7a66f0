// The reminder tools through the real bridge and a fake helper (macOS road). The clock is fixed
// at Wednesday 5 March 2025, 12:30 local time, in a zone at +03:00.
#include <gtest/gtest.h>

#include "organizer_fakes.h"
#include "tools/reminders.h"

namespace ostrel {
namespace {

using testing::FixedOffsetZone;
using testing::OrganizerWorld;

constexpr std::int64_t NOW = 1741167000;             // 2025-03-05T09:30:00Z
// Local midnight is 2025-03-04T21:00:00Z, and NOW lies 45000 seconds (12 h 30 min) after it, so
// 18:00 on day 0 is still ahead.
constexpr std::int64_t TODAY_MIDNIGHT = 1741122000;  // 2025-03-05T00:00:00+03:00
// The offset is given in minutes. The context holds a pointer to this object, so it has to outlive
// each call made with that context.
const FixedOffsetZone ISTANBUL(180);

// Day 0 is the fixed today and day 1 is tomorrow: local_ts(1, 9, 30) adds 86400 + 34200 seconds to
// midnight and gives 1741242600. The plain sum is enough because the zone's offset is fixed.
std::int64_t local_ts(int day, int hour, int minute = 0) {
  return TODAY_MIDNIGHT + day * 86400 + hour * 3600 + minute * 60;
}

// Only the clock and the zone of the default context are replaced, so "bugun" and "yarin" come out
// the same on each machine. The lambda copies now and stays valid after the return.
OrganizerContext fixed_context(std::int64_t now = NOW) {
  OrganizerContext context = default_organizer_context();
  context.now = [now] { return std::chrono::system_clock::time_point(std::chrono::seconds(now)); };
  context.zone = &ISTANBUL;
  return context;
}

class ReminderTool : public ::testing::Test {
 protected:
  ReminderTool() { world.set("OSTREL_PLATFORM", "Darwin"); }
  // The reply is stored before the call because the fake helper answers during it. It stays in
  // world until it is set again, and the list name is left empty.
  std::string list(const std::string& query, int limit, const std::string& reply) {
    world.set("FAKE_REPLY", reply);
    return get_reminders(query, limit, "", fixed_context()).text;
  }
  OrganizerWorld world;
};

// Dated reminders come first in time order. Those without a time follow by title regardless of
// case, which puts Beta between alpha and zeta.
TEST_F(ReminderTool, ListingSortsDueFirstAndShowsEachLine) {
  const ordered_json reminders = {
      {{"title", "zeta"}, {"due_ts", nullptr}},
      {{"title", "Dentist"},
       {"list_name", "Work"},
       {"priority", 1},
       {"due_ts", 1776233100 /* Wednesday 2026-04-15T09:05+03:00 */}},
      {{"title", "alpha"}},
      {{"title", ""}, {"due_ts", local_ts(0, 18)}, {"all_day", false}, {"priority", 5}},
      {{"title", "Kira"}, {"due_ts", local_ts(1, 0)}, {"all_day", true}, {"list_name", " Ev "}},
      {{"title", "Bozuk"}, {"due_ts", "sonra"}},
      {{"title", "Bayrak"}, {"priority", true}},
      7,
      {{"title", "Beta"}, {"due_ts", 0}, {"priority", "1"}},
  };
  // Nine entries give six lines: the text due time of Bozuk, the boolean priority of Bayrak and
  // the bare 7 each drop their entry. A null, missing or zero due_ts keeps the entry without a
  // time, and the text "1" still counts as high priority, while 5 adds no mark. List names lose
  // their outer spaces.
  EXPECT_EQ(list("all", 8, ordered_json{{"ok", true}, {"reminders", reminders}}.dump()),
            "Acik 6 animsatici buldum:\n"
            "- bugun 18:00 - Adsiz animsatici\n"
            "- yarin tum gun - Kira [Ev]\n"
            "- 15 Nisan Carsamba 09:05 - Dentist [Work] (yuksek oncelik)\n"
            "- zaman atanmamis - alpha\n"
            "- zaman atanmamis - Beta (yuksek oncelik)\n"
            "- zaman atanmamis - zeta");
  // The Turkish query word selects the "next" mode, which answers with the first reminder of the
  // same order in one sentence instead of a counted list.
  EXPECT_EQ(list("sıradaki", 0, ordered_json{{"ok", true}, {"reminders", reminders}}.dump()),
            "Siradaki animsatici: bugun 18:00 - Adsiz animsatici.");
}

// The request is checked as the helper receives it, after the query, limit and list name are
// normalised.
TEST_F(ReminderTool, LimitAndListNameSentToTheHelper) {
  struct Case {
    const char* query;
    int limit;
    int sent;
  };
  // A limit of 0 asks for the mode's default, 10 for "all" and 1 for "next". Other values are held
  // between 1 and 20, so 50 becomes 20 and -3 becomes 1.
  for (const Case& c : {Case{"upcoming", 50, 20}, Case{"all", 0, 10}, Case{"next", 0, 1}, Case{"today", -3, 1}}) {
    SCOPED_TRACE(c.query);
    world.set("FAKE_REPLY", R"({"ok": true, "reminders": []})");
    get_reminders(c.query, c.limit, " Is ", fixed_context()).text;
    // The comparison is on the dumped text, so the key order query, limit, list_name counts as
    // well as the values.
    EXPECT_EQ(
        world.log("payload.json"),
        ordered_json({{"query", reminders::_normalize_query(c.query).first}, {"limit", c.sent}, {"list_name", "Is"}})
            .dump());
  }
}

TEST_F(ReminderTool, EmptyAnswersAndHeadersPerMode) {
  struct Case {
    const char* query;
    const char* empty;
    const char* header;
  };
  const std::string one = R"({"ok": true, "reminders": [{"title": "Su ic"}]})";
  for (const Case& c : {Case{"today", "Bugun icin animsatici gorunmuyor.", "Bugun icin 1 animsatici buldum:"},
                        Case{"overdue", "Geciken animsatici gorunmuyor.", "Gecikmis 1 animsatici buldum:"},
                        Case{"next", "Siradaki animsaticiyi bulamadim.", nullptr},
                        Case{"all", "Kayitli acik animsatici gorunmuyor.", "Acik 1 animsatici buldum:"},
                        Case{"upcoming", "Yaklasan animsatici gorunmuyor.", "Yaklasan 1 animsatici buldum:"}}) {
    SCOPED_TRACE(c.query);
    // A successful reply with no reminders member is read as an empty list, not as an error.
    EXPECT_EQ(list(c.query, 0, R"({"ok": true})"), c.empty);
    // A null header marks "next", whose single reminder is not shown under a counted header.
    if (c.header != nullptr) {
      EXPECT_EQ(list(c.query, 0, one), std::string(c.header) + "\n- zaman atanmamis - Su ic");
    }
  }
}

// Errors in the reply's format and errors of the helper process both end as a readable answer. A
// permission problem replaces the whole answer, without the usual prefix.
TEST_F(ReminderTool, FailuresAndHostileReplies) {
  const std::string permission = reminders::_permission_message();
  struct Case {
    const char* name;
    std::string reply;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{oops", "Animsaticilar okunamadi: Gecersiz animsatici yaniti alindi."},
      {"empty", "", "Animsaticilar okunamadi: Gecersiz animsatici yaniti alindi."},
      {"not an object", "\"text\"", "Animsaticilar okunamadi: Animsatici verisi beklenen formatta degil."},
      {"ok false", R"({"ok": false})", "Animsaticilar okunamadi: Animsatici erisimi basarisiz."},
      {"permission", R"({"ok": false, "error": "permission_denied"})", permission},
      {"list not a list", R"({"ok": true, "reminders": "many"})",
       "Animsaticilar okunamadi: Animsatici listesi okunamadi."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(list("all", 0, c.reply), c.answer);
  }
  // From here the helper itself fails: it leaves no reply and exits with 1, so its error output
  // decides the answer. These settings stay in force for the three calls below.
  world.set("FAKE_REPLY", "");
  world.set("FAKE_OPEN", "fail");
  world.set("FAKE_HELPER_EXIT", "1");
  world.set("FAKE_STDERR", "mach error 4099");
  EXPECT_EQ(get_reminders("all", 0, "", fixed_context()).text, permission);
  // Only the error text changes. It no longer matches a permission problem, so it is passed on as
  // the detail, behind the prefix of the listing or of the adding tool.
  world.set("FAKE_STDERR", "kapali");
  EXPECT_EQ(get_reminders("all", 0, "", fixed_context()).text, "Animsaticilar okunamadi: kapali");
  EXPECT_EQ(add_reminder("Su", "", "", "", "", false, fixed_context()).text, "Animsatici eklenemedi: kapali");
}

// A date without a time turns all_day on even though the caller passed false. With a time, the
// caller's flag is kept, seconds are cut (09:00:45 becomes 09:00), and the day-first form
// 13.04.2026 is rewritten as 2026-04-13. A blank due date is sent as an empty string.
TEST_F(ReminderTool, AddSendsTheNormalisedPayload) {
  struct Case {
    const char* due;
    bool all_day;
    const char* payload;
  };
  for (
      const Case& c : {
          Case{
              "2026-04-13", false,
              R"({"title":"Dis","due_iso":"2026-04-13","notes":"n","list_name":"Is","priority":"high","all_day":true})"},
          Case{
              "2026-04-13T09:00:45", true,
              R"({"title":"Dis","due_iso":"2026-04-13T09:00","notes":"n","list_name":"Is","priority":"high","all_day":true})"},
          Case{
              "13.04.2026 09:00", false,
              R"({"title":"Dis","due_iso":"2026-04-13T09:00","notes":"n","list_name":"Is","priority":"high","all_day":false})"},
          Case{" ", false,
               R"({"title":"Dis","due_iso":"","notes":"n","list_name":"Is","priority":"high","all_day":false})"},
      }) {
    SCOPED_TRACE(c.due);
    world.set("FAKE_REPLY", R"({"ok": true, "created": {"title": "Dis", "list_name": "Is"}})");
    // The created reply carries no due_ts, so the answer says "zaman atanmamis" whatever date was
    // sent: the sentence is built from the reply, not from the arguments.
    EXPECT_EQ(add_reminder(" Dis ", c.due, " n ", " Is ", " high ", c.all_day, fixed_context()).text,
              "Animsatici eklendi: zaman atanmamis - Dis [Is]");
    EXPECT_EQ(world.log("payload.json"), c.payload);
  }
}

// Unlike a listing, which drops an entry with an unreadable due_ts, adding still reports success
// and shows no time. A missing created member is treated as an empty reminder, but one of the
// wrong type is an error. The priority is not shown in this answer.
TEST_F(ReminderTool, AddAnswers) {
  struct Case {
    const char* name;
    std::string reply;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"created with due time",
       ordered_json{{"ok", true}, {"created", {{"title", "Dis"}, {"due_ts", local_ts(1, 9, 30)}, {"priority", 1}}}}
           .dump(),
       "Animsatici eklendi: yarin 09:30 - Dis"},
      {"all day",
       ordered_json{{"ok", true}, {"created", {{"title", "Dis"}, {"due_ts", local_ts(0, 0)}, {"all_day", true}}}}
           .dump(),
       "Animsatici eklendi: bugun tum gun - Dis"},
      {"no created member", R"({"ok": true})", "Animsatici eklendi: zaman atanmamis - Adsiz animsatici"},
      {"unreadable numbers become zero", R"({"ok": true, "created": {"title": "X", "due_ts": "later", "priority": 1}})",
       "Animsatici eklendi: zaman atanmamis - X"},
      {"created not an object", R"({"ok": true, "created": 5})", "Animsatici eklenemedi: Animsatici kaydi okunamadi."},
      {"failure default", R"({"ok": false})", "Animsatici eklenemedi: Animsatici eklenemedi."},
      {"failure detail", R"({"ok": false, "detail": "Liste yok."})", "Animsatici eklenemedi: Liste yok."},
      {"permission detail", R"({"ok": false, "detail": "Reminders permission denied"})",
       reminders::_permission_message()},
      {"not JSON", "ok", "Animsatici eklenemedi: Gecersiz animsatici yaniti alindi."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.set("FAKE_REPLY", c.reply);
    EXPECT_EQ(add_reminder("Dis", "", "", "", "", false, fixed_context()).text, c.answer);
  }
}

// Bad arguments and other systems are turned down before any helper work, which the logs prove by
// staying empty.
TEST_F(ReminderTool, RefusedInputNeverStartsTheHelper) {
  EXPECT_EQ(add_reminder("Dis", "tomorrow", "", "", "", false, fixed_context()).text,
            "Animsatici tarihi gecersiz. due_iso icin 'YYYY-MM-DD' veya 'YYYY-MM-DDTHH:MM' kullan.");
  EXPECT_EQ(add_reminder(" \t", "", "", "", "", false, fixed_context()).text, "Animsatici basligi bos olamaz.");
  // The platform is still Darwin here, so this shows that the two refusals come before the helper
  // is compiled.
  EXPECT_EQ(world.log("swiftc.log"), "");
  for (const char* platform : {"Linux", "Windows"}) {
    world.set("OSTREL_PLATFORM", platform);
    // The system it runs on is named.
    const std::string unsupported = std::string(platform) + " üzerinde Apple Reminders desteği yok.";
    EXPECT_EQ(get_reminders("all", 0, "", fixed_context()).text, unsupported);
    EXPECT_EQ(add_reminder("Dis", "", "", "", "", false, fixed_context()).text, unsupported);
  }
  // Checked once at the end, this covers all the calls above, on each of the three platforms.
  EXPECT_EQ(world.log("helper.log"), "");
}

}  // namespace
}  // namespace ostrel
