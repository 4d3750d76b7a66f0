// Every tool's outcome through the dispatcher with the registered table: (arguments, the world
// around the tool) -> (outcome, window state, success sound). Fake programs stand on PATH, the
// weather service is a loopback fake, the files are a fresh application folder. The calendar
// store's own table is in organizer_store_test.cpp.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/http_server.h"
#include "platform/process.h"
#include "fake_commands.h"
#include "session/dispatch_recorder.h"
#include "session/dispatch_temp_app.h"
#include "session/dispatcher.h"
#include "tool_test_support.h"

namespace ostrel {
namespace {

using testing::FakeCommands;
using testing::FakeHttpRequest;
using testing::FakeHttpResponse;
using testing::FakeHttpServer;
using testing::ScopedEnv;
using O = ToolOutcome;

// Gives each tool a closed world: programs, desktop entries, services and files come from the
// test, apart from the real bubblewrap. The base class is set up first and taken down last.
class ToolOutcomes : public testing::TempAppTest {
 protected:
  void SetUp() override {
    TempAppTest::SetUp();
    // shell_run runs only inside its sandbox: the real bubblewrap stays reachable beside the fakes.
    const std::optional<std::filesystem::path> bwrap = find_executable("bwrap");
    // The real bwrap is looked up before this line because the fakes take over PATH here; the link
    // then puts it in the fakes' own folder.
    commands_.emplace();
    if (bwrap) std::filesystem::create_symlink(*bwrap, commands_->dir().path() / "bin" / "bwrap");
    // A fake of the desktop's opener, so the web page and browser cases can succeed without
    // opening anything on the machine that runs the test.
    commands_->add("xdg-open");
    commands_->add("ostrel-demo-app");
    // open_app opens desktop entries only.
    commands_->dir().write("data-dirs/applications/ostrel-demo-app.desktop",
                           "[Desktop Entry]\nType=Application\nName=ostrel-demo-app\nExec=ostrel-demo-app\n");
    // Nothing is written to this folder, so desktop entries in the user's own data folder can't be
    // found in its place.
    data_home_.emplace("XDG_DATA_HOME", (commands_->dir().path() / "data").string());
    data_dirs_.emplace("XDG_DATA_DIRS", (commands_->dir().path() / "data-dirs").string());
    // weather_ is a member and therefore already listening when SetUp runs, so its address is
    // known here.
    weather_url_.emplace("OSTREL_WEATHER_URL", weather_.base_url());
    // A loopback port in place of the public calendar service, so no case can reach a real
    // calendar.
    gcal_url_.emplace("OSTREL_GCAL_URL", "http://127.0.0.1:9");
    // This test puts no helper at that path; the reminders case needs it absent to get
    // "unsupported".
    helper_.emplace("OSTREL_ORGANIZER_HELPER", (commands_->dir().path() / "no-helper").string());
  }
  // Undoes SetUp in reverse. The variables that name paths inside the fakes' folder go before
  // commands_ does, and the base class comes last.
  void TearDown() override {
    helper_.reset();
    gcal_url_.reset();
    weather_url_.reset();
    data_dirs_.reset();
    data_home_.reset();
    commands_.reset();
    TempAppTest::TearDown();
  }

  // An optional, so that it is built in SetUp after the base class is ready and dropped in
  // TearDown before the base class ends.
  std::optional<FakeCommands> commands_;
  // Must stay declared before weather_: the server's handler reads it through this, so it has to
  // exist before the server starts and outlive it.
  FakeHttpResponse weather_reply_ =
      FakeHttpResponse::json(200, R"({"current_condition": [{"temp_C": "7", "lang_tr": [{"value": "Parçalı bulutlu"}],)"
                                  R"( "weatherDesc": [{"value": "Partly cloudy"}]}]})");
  // The handler returns the reply as it stands at each request, so a case can change the service's
  // answer without a new server.
  FakeHttpServer weather_{[this](const FakeHttpRequest&) { return weather_reply_; }};
  std::optional<ScopedEnv> data_home_, data_dirs_, weather_url_, gcal_url_, helper_;
};

// One call and what must come of it: args is JSON text, and label only names the case in a failure
// message.
struct Case {
  const char* label;
  const char* name;
  const char* args;
  ToolOutcome outcome;
  bool sound;
  std::function<void()> world = {};  // what changes around the tool for this case
};

TEST_F(ToolOutcomes, EachToolsOutcomeSetsTheStateAndTheSound) {
  // Returns a function instead of setting the variable at once: the table is built in full before
  // the first case runs, so a direct call would act too early. The name is captured as a pointer,
  // which is fine for string literals.
  const auto platform = [](const char* name) { return [name] { setenv("OSTREL_PLATFORM", name, 1); }; };
  // The order counts, as the cases share one application folder and one weather reply. "memory
  // deleted" removes the "sehir" entry that "memory saved" stored, which went under "notes"
  // although no category was given. The 503 reply stays in place once set, so the working weather
  // case has to come before it.
  const std::vector<Case> cases = {
      {"app started from its desktop entry", "open_app", R"({"app_name": "ostrel-demo-app"})", O::done, true},
      {"no such app", "open_app", R"({"app_name": "olmayan-uygulama"})", O::failed, false},
      {"empty app name", "open_app", R"({"app_name": ""})", O::failed, false},
      {"clock", "sys_info", R"({"query": "SAAT"})", O::done, false},
      {"unknown section", "sys_info", R"({"query": "hava"})", O::failed, false},
      {"weather", "get_weather", R"({"location": "Ankara"})", O::done, false},
      {"weather service down", "get_weather", R"({"location": "Ankara"})", O::failed, false,
       [this] { weather_reply_ = FakeHttpResponse::json(503, "{}"); }},
      {"command with output", "shell_run", R"({"command": "echo merhaba"})", O::done, false},
      {"command without output", "shell_run", R"({"command": "true"})", O::done, false},
      {"command exiting 3", "shell_run", R"({"command": "exit 3"})", O::failed, false},
      {"command refused", "shell_run", R"({"command": "rm -rf /tmp/x"})", O::refused, false},
      {"no input actions", "control_input", R"({"actions": "  "})", O::failed, false},
      {"calendar search shown", "get_calendar_events", R"({"query": "yarın"})", O::done, false},
      {"event form shown, nothing added yet", "add_calendar_event",
       R"({"title": "Dis", "start_iso": "2027-01-05T10:00"})", O::asked, false},
      {"event search shown, nothing deleted", "delete_calendar_event", R"({"title": "Dis"})", O::asked, false},
      {"Apple calendar off macOS", "get_calendar_events", R"({"provider": "apple"})", O::unsupported, false},
      {"reminders without a helper", "add_reminder", R"({"title": "Su"})", O::unsupported, false},
      {"browser search", "browser_control", R"({"action": "search", "query": "çay"})", O::done, false},
      {"unknown browser action", "browser_control", R"({"action": "uç"})", O::failed, false},
      {"nothing to play", "play_media", R"({"query": " "})", O::failed, false},
      {"no YouTube key", "get_youtube_channel_report", R"({})", O::failed, false},
      {"screen analysis on Windows", "analyze_screen", R"({})", O::unsupported, false, platform("Windows")},
      {"another screen target", "analyze_screen", R"({"target": "full_screen"})", O::unsupported, false},
      {"web page", "open_url", R"({"url": "https://example.com"})", O::done, false},
      {"not a web page", "open_url", R"({"url": "file:///etc/passwd"})", O::refused, false},
      {"file outside the folder", "read_file", R"({"path": "/etc/passwd"})", O::refused, false},
      {"file written", "edit_file", R"({"path": "notlar.txt", "content": "x"})", O::done, false},
      {"missing file", "read_file", R"({"path": "yok.txt"})", O::failed, false},
      {"nothing found is an answer", "search_files", R"({"query": "hicbiryerde"})", O::done, false},
      {"memory saved", "save_memory", R"({"key": "sehir", "value": "Izmir"})", O::done, false},
      {"nothing to save", "save_memory", R"({"key": "sehir"})", O::failed, false},
      {"memory deleted", "delete_memory", R"({"category": "notes", "key": "sehir"})", O::done, false},
      {"nothing to delete", "delete_memory", R"({"match_text": "yok"})", O::failed, false},
      {"empty message", "send_whatsapp_message", R"({"message": "", "phone_number": "+905551112233"})", O::failed,
       false},
      {"a name alone off macOS", "send_whatsapp_message", R"({"message": "Selam", "recipient_name": "Zeynep"})",
       O::unsupported, false},
      {"no such tool", "uçuş_bul", R"({})", O::failed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ": " + c.name + " " + c.args);
    // Set again for each case, before its world runs, so that the "Windows" of one case does not
    // carry over to the next.
    setenv("OSTREL_PLATFORM", "Linux", 1);
    if (c.world) c.world();
    // A new recorder for each case, so the events checked below belong to this call alone.
    testing::DispatchRecorder window;
    const ToolResult result = run_tool_once(c.name, ordered_json::parse(c.args), window);
    // Compared by name, so a mismatch prints words; the tool's answer is added to explain it.
    EXPECT_EQ(outcome_name(result.outcome), std::string(outcome_name(c.outcome))) << result.text;
    const std::vector<std::string> events = window.events();
    // back() on an empty vector is undefined, so this check has to stop the test first.
    ASSERT_FALSE(events.empty());
    // Only a failed outcome ends in the error state. Refused, asked and unsupported are proper
    // answers, and the window goes back to listening as it does after done.
    EXPECT_EQ(events.back(), c.outcome == O::failed ? "state ERROR" : "state LISTENING") << result.text;
    // Counts instead of searching, so a sound played twice fails as well. In this table only the
    // started app has one; the other cases that end in done stay silent.
    EXPECT_EQ(std::count(events.begin(), events.end(), "sfx"), c.sound ? 1 : 0) << result.text;
  }
}

}  // namespace
}  // namespace ostrel
