// The organizer tools on Linux against a real calendar store: the distribution's Evolution
// Data Server in the private D-Bus session that with-calendar-store.sh starts, reached through
// the real bridge and the built ostrel-organizer-helper. Every test works on its own days and
// titles, so they share the one store of the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tool_test_support.h"
#include "tools/calendar.h"
#include "tools/organizer_helper.h"
#include "tools/organizer_reply.h"
#include "tools/reminders.h"

namespace ostrel {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using namespace std::chrono_literals;

// Read once at start-up, before a test points the variable elsewhere, so the fixture can set the
// run's own bus again. It is null when the variable is unset, which has to be checked before a
// string is made from it.
const char* const STORE_BUS = std::getenv("DBUS_SESSION_BUS_ADDRESS");

// Local wall time of the day `day_offset` days from today, as the tools write it.
std::string local_iso(int day_offset, int hour, int minute) {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  // mktime below carries an overflowing day into the next month: 30 January plus 3 is day 33,
  // which becomes 2 February. Moving the day field rather than adding 86400 seconds a day keeps
  // the wall-clock hour across a clock change.
  parts.tm_mday += day_offset;
  parts.tm_hour = hour < 0 ? 0 : hour;  // a negative hour asks for the date alone
  parts.tm_min = minute;
  parts.tm_sec = 0;
  // Lets mktime work out daylight saving for the target day. Today's flag, copied along, could
  // move the hour by one when the clocks change in between.
  parts.tm_isdst = -1;
  const std::time_t when = std::mktime(&parts);
  localtime_r(&when, &parts);
  char text[32];
  // The longer form takes 19 characters and the terminator, well within the buffer.
  std::strftime(text, sizeof text, hour < 0 ? "%Y-%m-%d" : "%Y-%m-%dT%H:%M:%S", &parts);
  return text;
}

// Gives iCalendar's local form without a zone, such as 20250301T090000. The hour must not be
// negative, or local_iso returns a date without a time.
std::string ical_local(int day_offset, int hour) {
  std::string iso = local_iso(day_offset, hour, 0);  // 2025-03-01T09:00:00
  std::string out;
  for (char c : iso)
    if (c != '-' && c != ':') out += c;
  return out;
}

// Returns each line that contains the part, compared byte for byte, so the tests can count entries
// in an answer without fixing its whole layout.
std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
  std::vector<std::string> found;
  std::size_t start = 0;
  // The test is <= because a text ending in a newline leaves start equal to its size; that last,
  // empty line matches only an empty part.
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.find(part) != std::string::npos) found.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return found;
}

// The Linux road with the built helper; the browser is a fake that records the address.
class OrganizerStore : public ::testing::Test {
 protected:
  // The fake appends, so several openings would leave several lines. An empty log is what the
  // tests take as proof that the Google road was not used.
  OrganizerStore() { bin.command("xdg-open", "echo \"$1\" >> \"" + (bin.path() / "browser.log").string() + "\""); }

  std::string browser_log() const { return testing::read_text(bin.path() / "browser.log"); }

  // The helper's raw reply through the real bridge.
  ordered_json helper(const std::string& mode, const std::optional<ordered_json>& payload = std::nullopt) {
    // This time-out is for one run of the helper and lies below the 60 seconds that the tests
    // allow a whole program call.
    const HelperOutcome run = organizer_helper_bridge().run_helper(mode, payload, 25s);
    // run.ok speaks of the run, not of the reply's content: a refused deletion or an unreachable
    // store also passes here, and the caller reads the refusal from the reply.
    EXPECT_TRUE(run.ok) << run.text;
    std::optional<ordered_json> reply = parse_helper_reply(run.text);
    EXPECT_TRUE(reply && reply->is_object()) << run.text;
    // An empty object is returned when nothing could be parsed, so the optional is never
    // dereferenced while empty.
    return reply ? *reply : ordered_json::object();
  }

  // Must stay the first member, since the initialiser of path below takes its folder.
  TempDir bin;
  ScopedEnv platform{"OSTREL_PLATFORM", "Linux"};
  ScopedEnv helper_path{"OSTREL_ORGANIZER_HELPER", OSTREL_TEST_ORGANIZER_HELPER};
  // The fake browser only records addresses, so nothing has to listen here. The provider test
  // expects this address in its log.
  ScopedEnv gcal{"OSTREL_GCAL_URL", "http://127.0.0.1:9"};
  // The test's folder comes first, so the fake xdg-open is found before a real one, while the rest
  // of PATH stays usable for the child processes.
  ScopedEnv path{"PATH", bin.path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")};
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", STORE_BUS ? std::optional<std::string>(STORE_BUS) : std::nullopt};
};

// A weekly series that began a week ago, stored in the local calendar the way the desktop's
// calendar application writes it, before the store first opens the calendar.
class SeededCalendar : public ::testing::Environment {
 public:
  // Runs once, before the first test, so the files are in place when the store first reads them. A
  // failed ASSERT here keeps googletest from running the tests at all.
  void SetUp() override {
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    const std::filesystem::path folder = std::filesystem::path(data) / "evolution" / "calendar" / "system";
    std::filesystem::create_directories(folder);
    // The stream is a temporary, closed and flushed at the end of the statement. Binary mode keeps
    // the CRLF line ends that iCalendar asks for. Starting at day -7 and repeating weekly, the
    // series falls on days 0, 7, 14 and so on, from 9 to 10 o'clock.
    std::ofstream(folder / "calendar.ics", std::ios::binary)
        << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//ostrel test//EN\r\n"
        << "BEGIN:VEVENT\r\nUID:weekly-series@ostrel.test\r\nDTSTAMP:20250101T000000Z\r\n"
        << "DTSTART:" << ical_local(-7, 9) << "\r\nDTEND:" << ical_local(-7, 10) << "\r\n"
        << "RRULE:FREQ=WEEKLY\r\nSUMMARY:Haftalık Türkçe dersi\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

    // Two local calendars of one name ("Aile" on this machine and on a synced account, say),
    // each with an event of its own.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr);
    const std::filesystem::path sources = std::filesystem::path(config) / "evolution" / "sources";
    std::filesystem::create_directories(sources);
    // The two calendars share the display name and differ by uid. Their event titles carry the uid
    // as well, so a title tells which calendar an event is in.
    for (const char* uid : {"ostrel-aile-1", "ostrel-aile-2"}) {
      std::ofstream(sources / (std::string(uid) + ".source"))
          << "[Data Source]\nDisplayName=Aile\nEnabled=true\nParent=local-stub\n\n"
          << "[Calendar]\nBackendName=local\nSelected=true\n";
      // The folder has the same uid as the .source file, which is what ties the events to their
      // calendar.
      const std::filesystem::path calendar = std::filesystem::path(data) / "evolution" / "calendar" / uid;
      std::filesystem::create_directories(calendar);
      // Day 40 is not a multiple of 7, so the weekly series leaves it free and a query for that
      // day sees these two events alone.
      std::ofstream(calendar / "calendar.ics", std::ios::binary)
          << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//ostrel test//EN\r\n"
          << "BEGIN:VEVENT\r\nUID:" << uid << "@ostrel.test\r\nDTSTAMP:20250101T000000Z\r\n"
          << "DTSTART:" << ical_local(40, 11) << "\r\nDTEND:" << ical_local(40, 12) << "\r\n"
          << "SUMMARY:Aile yemeği " << uid << "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    }
  }
};
// Registered during static initialisation, before the tests start. The variable exists so that the
// call can stand at namespace scope; googletest owns the object and deletes it, so it must not be
// deleted here.
const auto* const seeded = ::testing::AddGlobalTestEnvironment(new SeededCalendar);

// Fills in each field the create_event request carries. An empty string means "not given", so the
// tests need to name only a title and a start.
ordered_json event_payload(const std::string& title, const std::string& start, const std::string& end = "",
                           bool all_day = false) {
  return ordered_json{{"title", title}, {"start_iso", start},  {"end_iso", end},    {"notes", ""},
                      {"location", ""}, {"calendar_name", ""}, {"all_day", all_day}};
}

TEST_F(OrganizerStore, WeeklySeriesIsExpandedIntoItsOccurrences) {
  // The next three weeks hold today's, next week's and the week after's occurrence.
  const std::string answer = get_calendar_events("3 hafta", 60, "").text;
  // The occurrences on days 0, 7 and 14 count; the one on day 21 is already past the three weeks.
  EXPECT_EQ(lines_with(answer, "Haftalık Türkçe dersi").size(), 3u) << answer;
  EXPECT_TRUE(browser_log().empty());
  const ordered_json today =
      helper("range", ordered_json{{"start_iso", local_iso(7, 0, 0)}, {"end_iso", local_iso(8, 0, 0)}});
  // The window is day 7, from midnight to midnight, so a repeat is found and not just the stored
  // first event of day -7. The ASSERT guards the index 0 used below.
  ASSERT_EQ(today["events"].size(), 1u) << today.dump();
  EXPECT_EQ(today["events"][0]["title"], "Haftalık Türkçe dersi");
  // The length of the stored event, 9 to 10 o'clock, has to carry over to a repeat.
  EXPECT_EQ(today["events"][0]["end_ts"].get<long long>() - today["events"][0]["start_ts"].get<long long>(), 3600);
  // The calendar seeded in the "system" folder goes by this display name.
  EXPECT_EQ(today["events"][0]["calendar"], "Personal");
}

TEST_F(OrganizerStore, AllDayAndOvernightEventsAndTurkishTitles) {
  // Days 19 and 20 from today: clear of the weekly series.
  EXPECT_EQ(add_calendar_event("Bayram hazırlığı", local_iso(19, -1, 0), "", "", "", "", true, "")
                .text.rfind("Takvime eklendi: ", 0),
            0u);
  // The calendar is asked for as "PERSONAL" though it is called "Personal", so its name has to
  // match in any case.
  const std::string added =
      add_calendar_event("Gece nöbeti", local_iso(19, 23, 30), local_iso(20, 1, 30), "", "Şişli", "PERSONAL", false, "")
          .text;
  EXPECT_EQ(added.rfind("Takvime eklendi: ", 0), 0u) << added;
  EXPECT_NE(added.find("Gece nöbeti"), std::string::npos) << added;

  const ordered_json day =
      helper("range", ordered_json{{"start_iso", local_iso(19, 0, 0)}, {"end_iso", local_iso(20, 0, 0)}});
  ASSERT_EQ(day["events"].size(), 2u) << day.dump();
  // The events come ordered by start: the all-day one begins at midnight, ahead of the one at
  // 23:30.
  const ordered_json& all_day = day["events"][0];
  EXPECT_EQ(all_day["title"], "Bayram hazırlığı");
  EXPECT_TRUE(all_day["all_day"].get<bool>());
  // The end is exclusive, the midnight that closes the day, so one day is 86400 seconds.
  EXPECT_EQ(all_day["end_ts"].get<long long>() - all_day["start_ts"].get<long long>(), 86400);
  const ordered_json& overnight = day["events"][1];
  EXPECT_EQ(overnight["title"], "Gece nöbeti");
  EXPECT_EQ(overnight["location"], "Şişli");
  EXPECT_FALSE(overnight["all_day"].get<bool>());
  // From 23:30 to 01:30 is two hours; an end read on the start's own day would come out negative.
  EXPECT_EQ(overnight["end_ts"].get<long long>() - overnight["start_ts"].get<long long>(), 2 * 3600);
  // The overnight event belongs to the next day as well; the all-day one does not.
  const ordered_json next_day =
      helper("range", ordered_json{{"start_iso", local_iso(20, 0, 0)}, {"end_iso", local_iso(21, 0, 0)}});
  // A range returns what overlaps it, not just what starts in it. The all-day event ends exactly
  // where this window begins, and touching is not overlapping.
  ASSERT_EQ(next_day["events"].size(), 1u) << next_day.dump();
  EXPECT_EQ(next_day["events"][0]["title"], "Gece nöbeti");
}

TEST_F(OrganizerStore, TomorrowListsWhatWasAddedAndDeleteFindsItByAnyCase) {
  // The first 16 characters leave out the seconds, as in 2025-03-01T10:00, the shorter form the
  // tools also accept.
  const std::string added =
      add_calendar_event("Diş hekimi", local_iso(1, 10, 0).substr(0, 16), "", "", "", "", false, "").text;
  EXPECT_EQ(added.rfind("Takvime eklendi: ", 0), 0u) << added;
  const std::string tomorrow = get_calendar_events("tomorrow", 6, "").text;
  EXPECT_EQ(lines_with(tomorrow, "Diş hekimi").size(), 1u) << tomorrow;
  EXPECT_NE(lines_with(tomorrow, "10:00").size(), 0u) << tomorrow;

  // The title is in Turkish capitals, where "İ" must match "i", and the start now has its seconds.
  // Both must still lead to the event added above.
  const std::string deleted = delete_calendar_event("DİŞ HEKİMİ", local_iso(1, 10, 0), "", false, "").text;
  EXPECT_EQ(deleted.rfind("Takvimden silindi: ", 0), 0u) << deleted;
  // "yarin" asks for the same day as "tomorrow" did, so the missing line shows the deletion and
  // not another range.
  EXPECT_TRUE(lines_with(get_calendar_events("yarin", 6, "").text, "Diş hekimi").empty());
}

TEST_F(OrganizerStore, TwoMatchesAreRefusedUntilAllAreAskedFor) {
  // Both events go in through the helper itself, and an ASSERT stops the test if one fails,
  // because the refusal below needs exactly two matches.
  ASSERT_TRUE(helper("create_event", event_payload("Proje toplantısı", local_iso(30, 9, 0)))["ok"].get<bool>());
  ASSERT_TRUE(helper("create_event", event_payload("Proje toplantısı", local_iso(31, 14, 0)))["ok"].get<bool>());

  const ordered_json refused = helper(
      "delete_event",
      ordered_json{
          {"title", "proje toplantısı"}, {"start_iso", ""}, {"calendar_name", ""}, {"delete_all_matches", false}});
  // The default is true, so a reply without an "ok" field fails here instead of passing as a
  // refusal.
  EXPECT_FALSE(refused.value("ok", true));
  // The refusal names its candidates, so the caller can choose between them.
  EXPECT_EQ(refused["matches"].size(), 2u) << refused.dump();
  // The same request through the tool has to end in its failure text. The later deletion can only
  // succeed if this one left the events alone.
  const std::string tool_refused = delete_calendar_event("Proje toplantısı", "", "", false, "").text;
  EXPECT_EQ(tool_refused.rfind("Takvim etkinligi silinemedi: ", 0), 0u) << tool_refused;

  // The flag delete_all_matches is now true, and the same title that was refused removes both
  // events.
  const std::string deleted = delete_calendar_event("Proje toplantısı", "", "", true, "").text;
  EXPECT_EQ(deleted.rfind("Takvimden silindi: ", 0), 0u) << deleted;
  // The window runs from the start of day 30 to the start of day 32 and so covers both events.
  const ordered_json after =
      helper("range", ordered_json{{"start_iso", local_iso(30, 0, 0)}, {"end_iso", local_iso(32, 0, 0)}});
  EXPECT_TRUE(after["events"].empty()) << after.dump();
}

// An event is deleted from the calendar it was found in, though another calendar has its name.
TEST_F(OrganizerStore, DeletionUsesTheCalendarTheEventIsInNotOneOfTheSameName) {
  // Both rounds ask for "Aile", a name that fits two calendars. Settling on the first calendar of
  // that name would fail for one of the two titles, so running both catches it whichever comes
  // first.
  for (const char* uid : {"ostrel-aile-1", "ostrel-aile-2"}) {
    const std::string title = std::string("Aile yemeği ") + uid;
    const std::string deleted = delete_calendar_event(title, "", "Aile", false, "").text;
    EXPECT_EQ(deleted.rfind("Takvimden silindi: ", 0), 0u) << deleted;
  }
  const ordered_json after =
      helper("range", ordered_json{{"start_iso", local_iso(40, 0, 0)}, {"end_iso", local_iso(41, 0, 0)}});
  EXPECT_TRUE(after["events"].empty()) << after.dump();
}

TEST_F(OrganizerStore, ATaskWithDueDateAndHighPriority) {
  const std::string added =
      add_reminder("İlaç al", local_iso(2, 9, 0).substr(0, 16), "tok karnına", "", "high", false).text;
  EXPECT_EQ(added.find("Windows"), std::string::npos) << added;
  EXPECT_NE(added.find("İlaç al"), std::string::npos) << added;
  const std::string listed = get_reminders("all", 10, "").text;
  const std::vector<std::string> lines = lines_with(listed, "İlaç al");
  // An ASSERT, since lines[0] is read next.
  ASSERT_EQ(lines.size(), 1u) << listed;
  EXPECT_NE(lines[0].find("(yuksek oncelik)"), std::string::npos) << listed;

  const ordered_json reply =
      helper("reminders_list", ordered_json{{"query", "upcoming"}, {"limit", 5}, {"list_name", ""}});
  // This counts every upcoming reminder in the shared store, not just this title, so the tests
  // that add further ones have to stay below it.
  ASSERT_EQ(reply["reminders"].size(), 1u) << reply.dump();
  // "high" is stored as 1, the top of iCalendar's priority scale.
  EXPECT_EQ(reply["reminders"][0]["priority"], 1);
  EXPECT_EQ(reply["reminders"][0]["notes"], "tok karnına");
  EXPECT_FALSE(reply["reminders"][0]["completed"].get<bool>());
  // Both sides are Unix seconds; a due time two days ahead must lie after now.
  EXPECT_GT(reply["reminders"][0]["due_ts"].get<long long>(), std::time(nullptr));
}

// The program itself, `ostrel call-tool`, finds the helper beside it and works on the store.
TEST_F(OrganizerStore, CallToolAddsListsAndRemindsThroughTheStore) {
  // Unsets what the fixture set, so the program has to find the helper by itself.
  ScopedEnv beside("OSTREL_ORGANIZER_HELPER", std::nullopt);
  TempDir data;
  ScopedEnv appdata("APPDATA", (data.path() / "appdata").string());
  // Each call is a process of its own, so what a later call lists must have reached the store and
  // not just the memory of an earlier one.
  const auto call = [](const std::string& name, const ordered_json& args) {
    ProcessOptions options;
    options.timeout = 60s;  // far above the tools' own time-outs: a hang shows as a failure
    const ProcessResult run = run_process({OSTREL_TEST_BINARY, "call-tool", name, args.dump()}, options);
    EXPECT_TRUE(run.ok()) << name << ": " << run.error << run.err;
    return run.out;
  };
  const std::string added =
      call("add_calendar_event", {{"title", "Berber"}, {"start_iso", local_iso(1, 16, 0).substr(0, 16)}});
  EXPECT_EQ(added.rfind("Takvime eklendi: ", 0), 0u) << added;
  const std::string tomorrow = call("get_calendar_events", {{"query", "tomorrow"}});
  EXPECT_EQ(lines_with(tomorrow, "Berber").size(), 1u) << tomorrow;
  // The negative hour makes local_iso give a date alone, so this reminder is due on a day without
  // a time.
  const std::string reminded = call("add_reminder", {{"title", "Fatura öde"}, {"due_iso", local_iso(3, -1, 0)}});
  EXPECT_NE(reminded.find("Fatura öde"), std::string::npos) << reminded;
  const std::string listed = call("get_reminders", {{"query", "all"}});
  EXPECT_EQ(lines_with(listed, "Fatura öde").size(), 1u) << listed;
  // Checked after the listing calls: had one of them taken the Google road, its address would be
  // in the log.
  EXPECT_TRUE(browser_log().empty());
  // No start is given; the title is enough because a single event has it.
  EXPECT_EQ(call("delete_calendar_event", {{"title", "Berber"}}).rfind("Takvimden silindi: ", 0), 0u);
}

// What the dispatcher makes of each outcome against the real store: the success sound exactly
// when something was added or deleted, ERROR exactly when it failed, exit status 1 with it.
TEST_F(OrganizerStore, OutcomesGiveTheStateAndTheSoundThroughTheDispatcher) {
  ScopedEnv beside("OSTREL_ORGANIZER_HELPER", std::nullopt);
  TempDir data;
  ScopedEnv appdata("APPDATA", (data.path() / "appdata").string());
  struct Case {
    const char* label;
    const char* name;
    // Kept as JSON and dumped for the command line, so a row can hold strings and booleans alike.
    ordered_json args;
    int status;
    std::vector<std::string> lines;  // the window's state and sound lines
  };
  // The three line patterns in use. Listings and the Google search succeed without a sound,
  // because they change nothing in the store.
  const std::vector<std::string> done_with_sound = {"[STATE] THINKING", "[SFX] success", "[STATE] LISTENING"};
  const std::vector<std::string> done = {"[STATE] THINKING", "[STATE] LISTENING"};
  const std::vector<std::string> failed = {"[STATE] THINKING", "[STATE] ERROR"};
  // The rows build on each other and must keep their order: "Kuaför" is added on day 50 and again
  // on day 51, which makes the plain deletion ambiguous, then both are deleted, and after that
  // there is nothing left to delete.
  const std::vector<Case> cases = {
      {"added",
       "add_calendar_event",
       {{"title", "Kuaför"}, {"start_iso", local_iso(50, 11, 0).substr(0, 16)}},
       0,
       done_with_sound},
      {"unreadable start", "add_calendar_event", {{"title", "Kuaför"}, {"start_iso", "yarın öğlen"}}, 1, failed},
      {"end before start",
       "add_calendar_event",
       {{"title", "Ters"}, {"start_iso", local_iso(50, 11, 0)}, {"end_iso", local_iso(50, 9, 0)}},
       1,
       failed},
      {"second of a pair",
       "add_calendar_event",
       {{"title", "Kuaför"}, {"start_iso", local_iso(51, 15, 0)}},
       0,
       done_with_sound},
      {"ambiguous delete", "delete_calendar_event", {{"title", "kuaför"}}, 1, failed},
      {"delete both", "delete_calendar_event", {{"title", "KUAFÖR"}, {"delete_all_matches", true}}, 0, done_with_sound},
      {"nothing to delete", "delete_calendar_event", {{"title", "Kuaför"}}, 1, failed},
      {"the Google road only shows the search",
       "delete_calendar_event",
       {{"title", "Kuaför"}, {"provider", "google"}},
       0,
       done},
      {"listing", "get_calendar_events", {{"query", "yarın"}}, 0, done},
      {"empty title", "add_reminder", {{"title", "  "}}, 1, failed},
      {"unreadable due", "add_reminder", {{"title", "Su iç"}, {"due_iso", "sonra"}}, 1, failed},
      {"reminder added", "add_reminder", {{"title", "Su iç"}}, 0, done_with_sound},
      {"reminders listed", "get_reminders", {{"query", "bugün"}}, 0, done},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ProcessOptions options;
    options.timeout = 60s;
    const ProcessResult run = run_process({OSTREL_TEST_BINARY, "call-tool", c.name, c.args.dump()}, options);
    // The program's output goes into the message, since the exit status alone does not tell why a
    // row failed.
    EXPECT_EQ(run.exit_code, c.status) << run.out << run.err;
    std::vector<std::string> lines;
    for (const std::string& line : testing::split_lines(run.err)) {
      if (line.rfind("[STATE]", 0) == 0 || line.rfind("[SFX]", 0) == 0) lines.push_back(line);
    }
    // The whole list is compared, so an extra sound or a repeated state fails as well as a missing
    // one.
    EXPECT_EQ(lines, c.lines) << run.out << run.err;
  }
  // Without a store the reminders are a failure, not an empty list.
  ScopedEnv absent("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  // The bus address now leads nowhere while the helper is still found, so the failure comes from
  // the store. The empty object leaves the tool to its default arguments.
  const ProcessResult run = run_process({OSTREL_TEST_BINARY, "call-tool", "get_reminders", "{}"}, {});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
}

// Which road the tools take on Linux, by whether the helper is there and the store answers.
TEST_F(OrganizerStore, LinuxProviderChoice) {
  // helper_installed and store_answers are set independently, so a row can take away one of them
  // while the other still works.
  struct Case {
    const char* name;
    const char* provider;
    bool helper_installed;
    bool store_answers;
    const char* road;  // "helper", "google" or "none"
  };
  // An unknown provider such as "outlook" is treated like an empty one. Asking for "google" wins
  // even over a store that answers, and "apple" is refused rather than sent down another road.
  for (const Case& c :
       {Case{"answering store", "", true, true, "helper"},
        Case{"answering store, other provider", "outlook", true, true, "helper"},
        Case{"store absent", "", true, false, "google"}, Case{"helper missing", "", false, true, "google"},
        Case{"google asked for", "google", true, true, "google"},
        Case{"apple asked for", "apple", true, true, "none"}}) {
    SCOPED_TRACE(c.name);
    // The fake browser appends to its log, so an address from the row before would otherwise count
    // for this one.
    std::filesystem::remove(bin.path() / "browser.log");
    // No file called "none" is ever put in that folder, so this path stands for a helper that is
    // not installed.
    ScopedEnv installed("OSTREL_ORGANIZER_HELPER",
                        c.helper_installed ? OSTREL_TEST_ORGANIZER_HELPER : (bin.path() / "none").string());
    ScopedEnv store("DBUS_SESSION_BUS_ADDRESS",
                    c.store_answers ? std::string(STORE_BUS ? STORE_BUS : "") : "unix:path=/nonexistent");
    const std::string answer = get_calendar_events("bugun", 6, c.provider).text;
    const std::string road = c.road;
    if (road == "google") {
      EXPECT_EQ(answer, "Google Calendar tarayıcıda açıldı.");
      // The log must equal this one line, so opening the browser twice would fail too. The query
      // goes into the address as the user wrote it.
      EXPECT_EQ(browser_log(), "http://127.0.0.1:9/calendar/u/0/r/search?q=bugun\n");
    } else if (road == "helper") {
      // Only the road is checked here; the answer itself depends on what the other tests have left
      // in the store.
      EXPECT_EQ(answer.find("Google"), std::string::npos) << answer;
      EXPECT_TRUE(browser_log().empty());
    } else {
      EXPECT_EQ(
          answer,
          "Linux üzerinde Apple Calendar desteği yok. Google Calendar kullanmak için provider='google' belirtin.");
    }
  }
}

TEST_F(OrganizerStore, RemindersNeedTheHelperAndSayWhenTheStoreIsAbsent) {
  {
    // The inner block ends this setting before the second half, which needs the helper to be there
    // so that the missing store is what fails.
    ScopedEnv missing("OSTREL_ORGANIZER_HELPER", (bin.path() / "none").string());
    EXPECT_EQ(get_reminders("all", 5, "").text, "Linux üzerinde Apple Reminders desteği yok.");
  }
  ScopedEnv absent("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  const std::string answer = get_reminders("all", 5, "").text;
  // Only the beginning is fixed; the text may go on with details of the failed connection.
  EXPECT_EQ(answer.rfind("Animsaticilar okunamadi: Takvim deposuna ulasilamadi", 0), 0u) << answer;
  const ordered_json reply = helper("reminders_list", ordered_json{{"query", "all"}, {"limit", 5}, {"list_name", ""}});
  // The raw reply carries a fixed code besides the readable text. The helper() call itself passes,
  // because an unreachable store is still reported in a proper reply.
  EXPECT_EQ(reply["error"], "calendar_store_unavailable");
}

// Requests the helper must refuse with a reply of its own, before or after the store opens.
TEST_F(OrganizerStore, MalformedRequestsGetAReplyNotACrash) {
  struct Case {
    const char* name;
    const char* mode;
    // Kept as text rather than JSON, since some rows are malformed on purpose.
    std::optional<std::string> payload;  // none: no payload argument
    const char* error;
  };
  // The brackets are balanced, 40 opened and 40 closed, so the text is valid JSON and can be
  // refused only for its depth.
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  for (const Case& c :
       {Case{"not JSON", "create_event", "{title", "invalid_request"},
        Case{"not an object", "reminders_list", "[1, 2]", "invalid_request"},
        Case{"nested too deeply", "create_event", "{\"title\": " + deep + "}", "invalid_request"},
        Case{"payload missing", "range", std::nullopt, "invalid_request"},
        Case{"unknown mode", "rm -rf", std::nullopt, "unknown_mode"},
        Case{"bad start", "create_event", R"({"title": "X", "start_iso": "yarin 25:00"})", "invalid_time"},
        Case{"end before start", "create_event",
             R"({"title": "X", "start_iso": "2030-01-02T10:00", "end_iso": "2030-01-02T09:00"})", "invalid_time"},
        Case{"no such calendar", "create_event",
             R"({"title": "X", "start_iso": "2030-01-02T10:00", "calendar_name": "Yok"})", "not_found"},
        Case{"no such list", "create_reminder", R"({"title": "X", "list_name": "Yok"})", "not_found"}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{OSTREL_TEST_ORGANIZER_HELPER, c.mode};
    // The arguments are the mode, then the payload file if there is one, then the output file
    // last. A row without a payload therefore passes one argument fewer, not an empty one.
    if (c.payload) args.push_back(bin.write("payload.json", *c.payload).string());
    // The output file starts out empty, so the reply read back below must have been written by
    // this run.
    const std::filesystem::path out = bin.write("out.json", "");
    args.push_back(out.string());
    ProcessOptions options;
    options.timeout = 30s;
    const ProcessResult run = run_process(args, options);
    // An ordinary exit status of 1 is expected, which a helper ended by a signal would not give.
    EXPECT_EQ(run.exit_code, 1) << run.err;
    const std::optional<ordered_json> reply = parse_helper_reply(testing::read_text(out));
    // The reply is read from the output file, not from stdout, and the ASSERT protects the
    // dereferences that follow.
    ASSERT_TRUE(reply && reply->is_object()) << testing::read_text(out);
    // With true as the default, a reply that leaves out "ok" counts as wrong.
    EXPECT_EQ(reply->value("ok", true), false);
    EXPECT_EQ(reply->value("error", ""), c.error) << reply->dump();
    // The wording of the detail is left open; it must only be there to go with the code.
    EXPECT_FALSE(reply->value("detail", "").empty());
  }
}

}  // namespace
}  // namespace ostrel
