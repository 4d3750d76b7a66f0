// The calendar tools through the real bridge and a fake helper (macOS road), and the Google
// road through a fake browser launcher on PATH. The clock is fixed at Wednesday 5 March 2025,
// 12:30 local time, in a zone at +03:00.
#include <gtest/gtest.h>

#include "organizer_fakes.h"
#include "tools/calendar.h"

namespace ostrel {
namespace {

using testing::FixedOffsetZone;
using testing::OrganizerWorld;

constexpr std::int64_t NOW = 1741167000;             // 2025-03-05T09:30:00Z
// Local midnight lies at 21:00Z on 4 March. NOW is 45000 s later, which is the 12:30 that the
// expected labels are built on.
constexpr std::int64_t TODAY_MIDNIGHT = 1741122000;  // 2025-03-05T00:00:00+03:00
// 180 is in minutes, so +03:00. The object lives as long as the program, because the contexts hold
// a pointer to it.
const FixedOffsetZone ISTANBUL(180);

// day counts from today and may be negative. local_ts(2, 9, 5) is 1741122000 + 172800 + 32400 +
// 300 = 1741327500, which is 7 March 09:05. A day can be taken as 86400 s because the offset of
// this zone is fixed.
std::int64_t local_ts(int day, int hour, int minute = 0) {
  return TODAY_MIDNIGHT + day * 86400 + hour * 3600 + minute * 60;
}

ordered_json event(std::int64_t start, std::int64_t end, const std::string& title, const std::string& calendar = "",
                   const std::string& location = "", bool all_day = false) {
  return ordered_json{{"start_ts", start}, {"end_ts", end},        {"calendar", calendar},
                      {"title", title},    {"location", location}, {"all_day", all_day}};
}

std::string events_reply(const ordered_json& events) { return ordered_json{{"ok", true}, {"events", events}}.dump(); }

// Starts from the default context and replaces the clock and the zone, so the rest of the road
// stays as it is and labels such as "yarin" do not depend on the day the test runs.
OrganizerContext fixed_context(std::int64_t now = NOW) {
  OrganizerContext context = default_organizer_context();
  context.now = [now] { return std::chrono::system_clock::time_point(std::chrono::seconds(now)); };
  context.zone = &ISTANBUL;
  return context;
}

// Darwin selects the helper road. A test sets FAKE_REPLY, calls a tool, and then reads the answer
// or the logs that the fakes left in the world.
class CalendarTool : public ::testing::Test {
 protected:
  CalendarTool() { world.set("OSTREL_PLATFORM", "Darwin"); }

  std::string list(const std::string& query, int limit, const ordered_json& events) {
    world.set("FAKE_REPLY", events_reply(events));
    return get_calendar_events(query, limit, "", fixed_context()).text;
  }
  // The helper's arguments of the last run: mode first.
  std::vector<std::string> helper_call() const {
    std::vector<std::string> lines = world.log_lines("helper.log");
    std::vector<std::string> last;
    for (const auto& line : lines) {
      // A run's record begins with a "via=" line, so emptying the vector here leaves the last run.
      // Index 0 is that line and index 1 the mode. The result is empty if the helper has not run,
      // so indexing it needs a run before.
      if (line.rfind("via=", 0) == 0) last.clear();
      last.push_back(line);
    }
    return last;
  }

  OrganizerWorld world;
};

TEST_F(CalendarTool, ListingShowsSortedEventLinesWithDayLabels) {
  const ordered_json events = {
      event(local_ts(0, 15), local_ts(0, 16), "beta"),
      event(local_ts(0, 15), local_ts(0, 16), "Alpha", "Is", "Ofis"),
      event(local_ts(0, 23), local_ts(1, 1), "Gece"),
      event(local_ts(1, 0), local_ts(2, 0), "Tatil", "Aile", "", true),
      event(local_ts(2, 9, 5), local_ts(2, 9, 45), "  "),
      event(local_ts(-1, 8), local_ts(-1, 9), "Dun", "", "Ev"),
  };
  // Six events go in and five come out, since Dun ended yesterday. Alpha moves ahead of beta
  // although both have the same times and beta was sent first. The day label is that of the start,
  // as Gece shows by running past midnight, and the brackets and the @ part vanish when their text
  // is empty.
  EXPECT_EQ(list("agenda", 6, events),
            "Yaklasan ajandanda 5 etkinlik var:\n"
            "- bugun 15:00-16:00 - Alpha [Is] @ Ofis\n"
            "- bugun 15:00-16:00 - beta\n"
            "- bugun 23:00-01:00 - Gece\n"
            "- yarin tum gun - Tatil [Aile]\n"
            "- 7 Mart Cuma 09:05-09:45 - Adsiz etkinlik");
  EXPECT_EQ(helper_call()[1], "agenda");
  EXPECT_EQ(list("bugun", 6, events).rfind("Bugun icin 6 etkinlik buldum:\n- 4 Mart Sali 08:00-09:00 - Dun @ Ev\n", 0),
            0u)
      << "only next and agenda drop past events";
}

TEST_F(CalendarTool, LimitsAndTheCountInTheHeader) {
  ordered_json many = ordered_json::array();
  for (int i = 0; i < 70; ++i)
    many.push_back(event(local_ts(0, 13) + i * 60, local_ts(0, 14), "E" + std::to_string(i)));
  struct Case {
    const char* query;
    int limit;
    int events;
    const char* header;
  };
  // A limit of 100 is cut to 60 and -5 is raised to 1, but 0 means the query's own default: 24 for
  // "bu ay", and 6 for today, which 3 events do not reach.
  for (const Case& c :
       {Case{"today", 100, 70, "Bugun icin 60 etkinlik buldum:"},
        Case{"today", -5, 70, "Bugun icin 1 etkinlik buldum:"}, Case{"bu ay", 0, 70, "Bu ay icin 24 etkinlik buldum:"},
        Case{"today", 6, 30, "Bugun icin 6 etkinlik buldum:"}, Case{"today", 0, 3, "Bugun icin 3 etkinlik buldum:"}}) {
    SCOPED_TRACE(std::string(c.query) + " " + std::to_string(c.limit));
    ordered_json some = ordered_json::array();
    for (int i = 0; i < c.events; ++i) some.push_back(many[static_cast<std::size_t>(i)]);
    const std::vector<std::string> lines = testing::split_lines(list(c.query, c.limit, some));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.header);
    // Compares the number printed in the header with the lines under it, so the count has to be
    // taken after the cut and not from the reply. It reads the first number in the header, which
    // works because none of these queries puts another number there.
    EXPECT_EQ(lines.size() - 1, std::stoul(lines[0].substr(lines[0].find_first_of("0123456789"))));
  }
  // The range query reached the helper with its payload.
  const std::string payload = world.log("payload.json");
  // "bu ay" was the third row; the two "today" runs after it send no payload, so its file is still
  // in place.
  EXPECT_NE(payload.find(R"("start_iso":"2025-03-01T00:00:00")"), std::string::npos) << payload;
}

TEST_F(CalendarTool, RangePayloadReachesTheHelper) {
  list("gelecek ay", 0, ordered_json::array());
  const std::vector<std::string> call = helper_call();
  // The "via" line and the three arguments it announces. It is an ASSERT because call[0] and
  // call[1] are read next.
  ASSERT_EQ(call.size(), 4u);
  EXPECT_EQ(call[0], "via=open argc=3");
  EXPECT_EQ(call[1], "range");
  EXPECT_EQ(world.log("payload.json"), R"({"start_iso":"2025-04-01T00:00:00","end_iso":"2025-05-01T00:00:00"})");
}

// An event is over when its end lies before now: the one ending exactly at 12:30 still counts as
// the next event, the one ending a second earlier does not. If nothing is left, next and agenda
// give their empty message even though the helper did send an event.
TEST_F(CalendarTool, NextSkipsWhatHasEnded) {
  const ordered_json events = {
      event(local_ts(0, 11), NOW - 1, "Bitti"),
      event(local_ts(0, 12), NOW, "Simdi biter"),
      event(local_ts(0, 14), local_ts(0, 15), "Sonra"),
  };
  EXPECT_EQ(list("siradaki", 6, events), "Siradaki etkinlik: bugun 12:00-12:30 - Simdi biter.");
  EXPECT_EQ(list("next", 6, ordered_json::array({events[0]})), "Siradaki takvim etkinligini bulamadim.");
  EXPECT_EQ(list("agenda", 6, ordered_json::array({events[0]})), "Yaklasan takvim etkinligi gorunmuyor.");
}

TEST_F(CalendarTool, BadItemsAreDroppedSilently) {
  // The last two items survive, and the rest are dropped for not being objects or for a start or
  // end that is missing, zero, negative, boolean, huge or not numeric. Numeric text with blanks
  // around it is accepted and fractions are cut: 1741183200.9 is 17:00. A title that is a list
  // gives the name for untitled events, while a calendar of 7 is shown as text.
  const ordered_json events = ordered_json::parse(
      R"([1, "x", null, {"start_ts": "abc", "end_ts": 1741183200},
          {"start_ts": 0, "end_ts": 1741183200, "title": "zero"},
          {"start_ts": 1741179600, "end_ts": -1, "title": "negative"},
          {"start_ts": true, "end_ts": 1741183200, "title": "flag"},
          {"start_ts": 1e300, "end_ts": 1741183200, "title": "huge"},
          {"end_ts": 1741183200, "title": "no start"},
          {"start_ts": " 1741179600 ", "end_ts": 1741183200.9, "title": ["not", "text"], "calendar": 7},
          {"start_ts": 1741176000.7, "end_ts": "1741179600", "title": "kept"}])");
  EXPECT_EQ(list("today", 6, events),
            "Bugun icin 2 etkinlik buldum:\n- bugun 15:00-16:00 - kept\n- bugun 16:00-17:00 - Adsiz etkinlik [7]");
}

TEST_F(CalendarTool, ReplyAndRunFailures) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> env;
    std::string answer;
  };
  const std::string permission = calendar::_calendar_permission_message();
  // 100,000 brackets inside one another could exhaust the stack of a parser that recursed without
  // a limit. The file belongs to the fixture's world, which outlives the worlds made for the rows.
  const auto deep = world.dir().write("deep.json", std::string(100000, '[') + std::string(100000, ']'));
  // A reply has to be valid JSON, then an object, then have ok as the boolean true (the text
  // "true" is refused). A missing events key counts as an empty list, a wrong type is an error.
  // The failure text is detail if it is not empty, else error, else a default. Wording that points
  // to permission, in capitals or not and also from stderr, gives the permission message without
  // the usual prefix.
  const std::vector<Case> cases = {
      {"not JSON", {{"FAKE_REPLY", "<html>"}}, "Takvim okunamadi: Gecersiz takvim yaniti alindi."},
      {"empty reply", {}, "Takvim okunamadi: Gecersiz takvim yaniti alindi."},
      {"nested too deeply", {{"FAKE_REPLY_FILE", deep.string()}}, "Takvim okunamadi: Gecersiz takvim yaniti alindi."},
      {"not an object", {{"FAKE_REPLY", "[1, 2]"}}, "Takvim okunamadi: Takvim verisi beklenen formatta degil."},
      {"ok missing", {{"FAKE_REPLY", "{}"}}, "Takvim okunamadi: Takvim erisimi basarisiz."},
      {"ok as text",
       {{"FAKE_REPLY", R"({"ok": "true", "events": []})"}},
       "Takvim okunamadi: Takvim erisimi basarisiz."},
      {"error code",
       {{"FAKE_REPLY", R"({"ok": false, "detail": "", "error": "store_closed"})"}},
       "Takvim okunamadi: store_closed"},
      {"detail preferred",
       {{"FAKE_REPLY", R"({"ok": false, "detail": "Takvim kilitli.", "error": "x"})"}},
       "Takvim okunamadi: Takvim kilitli."},
      {"permission code", {{"FAKE_REPLY", R"({"ok": false, "error": "permission_denied"})"}}, permission},
      {"permission detail",
       {{"FAKE_REPLY", R"({"ok": false, "detail": "Calendar Permission not granted"})"}},
       permission},
      {"mach error", {{"FAKE_REPLY", R"({"ok": false, "detail": "MACH error 4099"})"}}, permission},
      {"events not a list",
       {{"FAKE_REPLY", R"({"ok": true, "events": {"a": 1}})"}},
       "Takvim okunamadi: Takvim olaylari okunamadi."},
      {"events missing", {{"FAKE_REPLY", R"({"ok": true})"}}, "Bugun takviminde etkinlik gorunmuyor."},
      {"helper not authorized",
       {{"FAKE_OPEN", "fail"}, {"FAKE_HELPER_EXIT", "1"}, {"FAKE_STDERR", "Not Authorized to access calendars"}},
       permission},
      {"helper fails",
       {{"FAKE_OPEN", "fail"}, {"FAKE_HELPER_EXIT", "1"}, {"FAKE_STDERR", "EventKit dustu"}},
       "Takvim okunamadi: EventKit dustu"},
      {"no compiler", {{"PATH", ""}}, "Takvim okunamadi: swiftc bulunamadi."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for the row, so a variable such as the empty PATH cannot reach the next one.
    OrganizerWorld fresh;
    fresh.set("OSTREL_PLATFORM", "Darwin");
    for (const auto& [name, value] : c.env) fresh.set(name, value);
    EXPECT_EQ(get_calendar_events("today", 6, "", fixed_context()).text, c.answer);
  }
}

TEST_F(CalendarTool, HostileRepliesGiveABoundedAnswer) {
  // 100,000 events, newest first: the answer is the first six after sorting.
  {
    // The inner block closes the stream, so the whole file is written out before the helper reads
    // it.
    std::ofstream out(world.dir().path() / "many.json", std::ios::binary);
    out << R"({"ok": true, "events": [)";
    // i counts down, so E1, the earliest event, is written last. It starts at 13:00:01, shown as
    // 13:00; finding it on the first line proves that sorting comes before the cut to six.
    for (int i = 100000; i > 0; --i) {
      out << (i == 100000 ? "" : ",") << R"({"start_ts": )" << local_ts(0, 13) + i << R"(, "end_ts": )"
          << local_ts(0, 14) + i << R"(, "title": "E)" << i << R"("})";
    }
    out << "]}";
  }
  world.set("FAKE_REPLY_FILE", (world.dir().path() / "many.json").string());
  const std::vector<std::string> lines =
      testing::split_lines(get_calendar_events("today", 6, "", fixed_context()).text);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "Bugun icin 6 etkinlik buldum:");
  EXPECT_EQ(lines[1], "- bugun 13:00-14:00 - E1");

  // 50 MB of text.
  {
    std::ofstream out(world.dir().path() / "big.json", std::ios::binary);
    // 1 MiB, written 50 times. This text is not JSON either, so the size message below shows that
    // the limit acts before the reply is parsed.
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 50; ++i) out << block;
  }
  world.set("FAKE_REPLY_FILE", (world.dir().path() / "big.json").string());
  EXPECT_EQ(get_calendar_events("today", 6, "", fixed_context()).text,
            "Takvim okunamadi: Organizer helper yaniti cok buyuk.");
}

TEST_F(CalendarTool, AddSendsTheTrimmedPayloadAndShowsTheCreatedEvent) {
  world.set("FAKE_REPLY",
            ordered_json{{"ok", true}, {"created", event(local_ts(1, 9), local_ts(1, 10), "Dis")}}.dump());
  // The sentence is built from the event the helper reports as created, not from the arguments:
  // all_day is asked for here, yet the reply has clock times and these are shown.
  EXPECT_EQ(
      add_calendar_event(" Dis ", " 2025-03-06 09:00 ", " ", " not ", " Klinik ", " Is ", true, "", fixed_context())
          .text,
      "Takvime eklendi: yarin 09:00-10:00 - Dis.");
  EXPECT_EQ(helper_call()[1], "create_event");
  // The blank end is trimmed to empty text and still sent, and the start goes out as written, with
  // a blank where an ISO time has its T. The whole text is compared, so the order of the keys is
  // fixed too.
  EXPECT_EQ(world.log("payload.json"),
            R"({"title":"Dis","start_iso":"2025-03-06 09:00","end_iso":"","notes":"not","location":"Klinik",)"
            R"("calendar_name":"Is","all_day":true})");
}

TEST_F(CalendarTool, AddAndDeleteMessages) {
  struct Case {
    const char* name;
    std::string reply;
    std::function<std::string()> call;
    std::string answer;
  };
  const auto add = [] {
    return add_calendar_event("Dis", "2025-03-06T09:00", "", "", "", "", false, "", fixed_context()).text;
  };
  const auto remove = [] { return delete_calendar_event("Toplanti", "", "", false, "", fixed_context()).text; };
  ordered_json four = ordered_json::array();
  for (const char* title : {"A", "B", "C", "D"}) four.push_back(event(local_ts(1, 9), local_ts(1, 10), title));
  // Times fail in two distinct ways: text or null is unreadable, zero or less is invalid, and one
  // bad value of the two is enough. For a failed delete, up to three matches are appended. Matches
  // that cannot be shown are skipped, so D is left over in the row of bad matches, and if none
  // remains the list is dropped entirely.
  const std::vector<Case> cases = {
      {"add: nothing created", R"({"ok": true})", add,
       "Takvim etkinligi eklenemedi: Olusturulan etkinlik bilgisi alinamadi."},
      {"add: created not an object", R"({"ok": true, "created": [1]})", add,
       "Takvim etkinligi eklenemedi: Olusturulan etkinlik bilgisi alinamadi."},
      {"add: unreadable time", R"({"ok": true, "created": {"start_ts": "soon", "end_ts": 5}})", add,
       "Takvim etkinligi eklenemedi: Olusturulan etkinlik zamani okunamadi."},
      {"add: zero time", R"({"ok": true, "created": {"start_ts": 0, "end_ts": 5}})", add,
       "Takvim etkinligi eklenemedi: Olusturulan etkinlik zamani gecersiz."},
      {"add: failure default", R"({"ok": false})", add, "Takvim etkinligi eklenemedi: Takvim islemi basarisiz."},
      {"add: not JSON", "nope", add, "Takvim etkinligi eklenemedi: Gecersiz takvim yaniti alindi."},
      {"delete: done", ordered_json{{"ok", true}, {"deleted", four[0]}}.dump(), remove,
       "Takvimden silindi: yarin 09:00-10:00 - A."},
      {"delete: four matches show three",
       ordered_json{{"ok", false}, {"detail", "Birden fazla etkinlik eslesti."}, {"matches", four}}.dump(), remove,
       "Takvim etkinligi silinemedi: Birden fazla etkinlik eslesti. Eslesen etkinlikler: yarin 09:00-10:00 - A | "
       "yarin 09:00-10:00 - B | yarin 09:00-10:00 - C"},
      {"delete: bad matches are left out",
       ordered_json{{"ok", false}, {"matches", ordered_json{1, {{"start_ts", 0}, {"end_ts", 1}}, four[3]}}}.dump(),
       remove,
       "Takvim etkinligi silinemedi: Takvim silme islemi basarisiz. Eslesen etkinlikler: yarin 09:00-10:00 - D"},
      {"delete: no usable match", R"({"ok": false, "detail": "Bulunmadi.", "matches": [1, 2]})", remove,
       "Takvim etkinligi silinemedi: Bulunmadi."},
      {"delete: nothing deleted", R"({"ok": true, "deleted": null})", remove,
       "Takvim etkinligi silinemedi: Silinen etkinlik bilgisi alinamadi."},
      {"delete: unreadable time", R"({"ok": true, "deleted": {"start_ts": null, "end_ts": 1}})", remove,
       "Takvim etkinligi silinemedi: Silinen etkinlik zamani okunamadi."},
      {"delete: negative time", R"({"ok": true, "deleted": {"start_ts": 5, "end_ts": -5}})", remove,
       "Takvim etkinligi silinemedi: Silinen etkinlik zamani gecersiz."},
      {"delete: permission", R"({"ok": false, "error": "permission_denied"})", remove,
       calendar::_calendar_permission_message()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.set("FAKE_REPLY", c.reply);
    EXPECT_EQ(c.call(), c.answer);
  }
  // An empty object counts as a failure, which does not matter here: the payload has already been
  // written when the reply is judged.
  world.set("FAKE_REPLY", "{}");
  delete_calendar_event(" Toplanti ", " 2025-03-06T09:00 ", " Is ", true, "", fixed_context()).text;
  EXPECT_EQ(world.log("payload.json"),
            R"({"title":"Toplanti","start_iso":"2025-03-06T09:00","calendar_name":"Is","delete_all_matches":true})");
}

// The two log checks at the end cover all three calls: the arguments are checked before the helper
// is compiled or started, and a blank text counts as missing.
TEST_F(CalendarTool, MissingTitleOrStartNeverStartsTheHelper) {
  EXPECT_EQ(add_calendar_event("  ", "2025-03-06", "", "", "", "", false, "", fixed_context()).text,
            "Takvime eklemek icin etkinlik basligi gerekli.");
  EXPECT_EQ(add_calendar_event("Dis", " ", "", "", "", "", false, "", fixed_context()).text,
            "Takvime eklemek icin baslangic tarihi gerekli.");
  EXPECT_EQ(delete_calendar_event(" ", "", "", false, "", fixed_context()).text,
            "Takvimden silmek icin etkinlik basligi gerekli.");
  EXPECT_EQ(world.log("helper.log"), "");
  EXPECT_EQ(world.log("swiftc.log"), "");
}

// Which road each system and provider takes.
TEST(CalendarProvider, RoadsPerSystemAndProvider) {
  struct Case {
    const char* platform;
    const char* provider;
    const char* road;  // "google", "helper" or "none"
  };
  // The provider is trimmed and compared without regard to case. google works on all three
  // systems, apple needs Darwin, and an empty or unknown name takes the system's usual road: the
  // helper on Darwin, Google elsewhere.
  for (const Case& c :
       {Case{"Darwin", " Google ", "google"}, Case{"Linux", " Google ", "google"}, Case{"Windows", "GOOGLE", "google"},
        Case{"Windows", "apple", "none"}, Case{"Linux", "Apple", "none"}, Case{"Windows", "", "google"},
        Case{"Linux", "outlook", "google"}, Case{"Darwin", "outlook", "helper"}, Case{"Darwin", "", "helper"},
        Case{"Darwin", "apple", "helper"}}) {
    SCOPED_TRACE(std::string(c.platform) + " '" + c.provider + "'");
    // New for the row, so an empty browser.log means that this row opened nothing.
    OrganizerWorld world;
    world.set("OSTREL_PLATFORM", c.platform);
    world.set("OSTREL_GCAL_URL", "http://127.0.0.1:9");
    world.set("FAKE_REPLY", R"({"ok": true, "events": []})");
    const std::string answer = get_calendar_events("today", 6, c.provider, fixed_context()).text;
    const std::string road = std::string(c.road);
    if (road == "google") {
      EXPECT_EQ(answer, "Google Calendar tarayıcıda açıldı.");
      EXPECT_EQ(world.log("browser.log"), "http://127.0.0.1:9/calendar/u/0/r/search?q=today\n");
    } else if (road == "helper") {
      EXPECT_EQ(answer, "Bugun takviminde etkinlik gorunmuyor.");
      EXPECT_EQ(world.log("browser.log"), "");
    } else {
      // The system it runs on is named.
      EXPECT_EQ(answer, std::string(c.platform) +
                            " üzerinde Apple Calendar desteği yok. Google Calendar kullanmak için provider='google' "
                            "belirtin.");
      EXPECT_EQ(world.log("browser.log"), "");
      EXPECT_EQ(world.log("helper.log"), "");
    }
  }
}

TEST(GoogleCalendar, LinksOpenedInTheBrowser) {
  OrganizerWorld world;
  world.set("OSTREL_PLATFORM", "Linux");
  // The trailing slash must not be doubled when a path is added, as the expected links show.
  world.set("OSTREL_GCAL_URL", "http://127.0.0.1:9/");
  // 10:00 at +03:00 becomes 07:00Z. The notes lose their outer blanks and the & is escaped, so it
  // cannot begin a new parameter; the blank location is left out.
  EXPECT_EQ(add_calendar_event("Diş / kontrol", "2025-03-01T10:00:00+03:00", "", " a&b ", " ", "", false, "").text,
            "Google Calendar tarayıcıda açıldı.");
  // A title of blanks is accepted on this road and then left out of the link, whereas the empty
  // title further down is refused.
  EXPECT_EQ(add_calendar_event("   ", "2025-03-01", "", "", "Ev", "", false, "").text,
            "Google Calendar tarayıcıda açıldı.");
  // An unreadable start does not stop the link; it is opened without the dates.
  EXPECT_EQ(add_calendar_event("Dis", "belki", "", "", "", "", false, "").text, "Google Calendar tarayıcıda açıldı.");
  EXPECT_EQ(delete_calendar_event("Yıllık plan", "", "", false, "").text, "Google Calendar tarayıcıda açıldı.");
  EXPECT_EQ(get_calendar_events("  ", 6, "").text, "Google Calendar tarayıcıda açıldı.");
  // The whole log in the order of the calls, so an extra launch would fail the test as well. The
  // blank query, last in the list, opens the base address.
  EXPECT_EQ(testing::split_lines(world.log("browser.log")),
            (std::vector<std::string>{
                "http://127.0.0.1:9/calendar/u/0/r/eventedit?text=Di%C5%9F%20/%20kontrol&details=a%26b&"
                "dates=20250301T070000Z/20250301T080000Z",  // an hour by default
                "http://127.0.0.1:9/calendar/u/0/r/eventedit?location=Ev&dates=20250301/20250302",
                "http://127.0.0.1:9/calendar/u/0/r/eventedit?text=Dis",
                "http://127.0.0.1:9/calendar/u/0/r/search?q=Y%C4%B1ll%C4%B1k%20plan",
                "http://127.0.0.1:9/",
            }));

  EXPECT_EQ(add_calendar_event("", "2025-03-01", "", "", "", "", false, "").text,
            "Google Calendar olayını yaratmaq üçün başlıq və başlama vaxtı tələb olunur.");
  EXPECT_EQ(add_calendar_event("Dis", "", "", "", "", "", false, "").text,
            "Google Calendar olayını yaratmaq üçün başlıq və başlama vaxtı tələb olunur.");
  EXPECT_EQ(delete_calendar_event("", "", "", false, "").text,
            "Google Calendar'da bir olayı tapmaq üçün başlıq tələb olunur.");

  // A launcher that ends with a status other than 0 gives an error sentence here, not an
  // exception.
  world.set("FAKE_BROWSER_EXIT", "3");
  EXPECT_EQ(get_calendar_events("today", 6, "").text, "Google Calendar açılamadı: tarayici baslatilamadi.");
  world.set("OSTREL_GCAL_URL", "file:///etc");
  EXPECT_EQ(get_calendar_events("today", 6, "").text.rfind("Google Calendar açılamadı: ", 0), 0u);

  // An override that would send the query in the clear across the network is ignored.
  world.set("FAKE_BROWSER_EXIT", "0");
  world.set("OSTREL_GCAL_URL", "http://calendar.example.com");
  EXPECT_EQ(delete_calendar_event("Yıllık plan", "", "", false, "").text, "Google Calendar tarayıcıda açıldı.");
  // The log still holds the earlier launches, so the last line is the one to look at; the ASSERT
  // keeps back() off an empty vector.
  const std::vector<std::string> opened = testing::split_lines(world.log("browser.log"));
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened.back().rfind("https://calendar.google.com/calendar/", 0), 0u) << opened.back();
}

}  // namespace
}  // namespace ostrel
