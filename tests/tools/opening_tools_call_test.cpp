// open_app, browser_control and play_media as a user reaches them: the built program's
// `call-tool`, through the dispatcher (state, success sound, result), on the Linux road with fake
// launchers on PATH, desktop entries in a fixture data folder and the video site on loopback.
#include <gtest/gtest.h>

#include "fake_commands.h"
#include "fakes/http_server.h"
#include "platform/process.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::FakeCommands;
using testing::FakeHttpRequest;
using testing::FakeHttpResponse;
using testing::FakeHttpServer;
using testing::ScopedEnv;
using testing::split_lines;
using Args = std::vector<std::vector<std::string>>;

// Each test runs the built program as a child process that inherits the environment set up here,
// so nothing is called in-process. Members are initialised in declaration order: fakes_ must exist
// before its folder paths are taken, and server_ before its base_url() is read.
class OpeningToolsCall : public ::testing::Test {
 protected:
  // The server gives the same answer whatever is asked, so Ab_-9xYz012 is the one video id that
  // play_media can come back with.
  OpeningToolsCall()
      : server_([](const FakeHttpRequest&) { return FakeHttpResponse::text(200, R"({"videoId":"Ab_-9xYz012"})"); }),
        appdata_("APPDATA", (fakes_.dir().path() / "appdata").string()),
        data_home_("XDG_DATA_HOME", (fakes_.dir().path() / "data").string()),
        data_dirs_("XDG_DATA_DIRS", (fakes_.dir().path() / "data-dirs").string()),
        video_("OSTREL_YOUTUBE_URL", server_.base_url()),
        search_("OSTREL_SEARCH_URL", "https://search.example") {
    fakes_.add("xdg-open");
    fakes_.add("gnome-calculator");
    // Name[tr] is what the Turkish request has to match, and Exec names the fake launcher, so a
    // match shows up in that launcher's recorded runs.
    fakes_.dir().write("data-dirs/applications/org.gnome.Calculator.desktop",
                       "[Desktop Entry]\nType=Application\nName=Calculator\nName[tr]=Hesap Makinesi\n"
                       "Exec=gnome-calculator\n");
  }

  // The exit status is 1 for a failed tool, else 0.
  ProcessResult call(const std::string& name, const std::string& args, int status = 0) {
    ProcessOptions options;
    // A hang ends as timed_out and fails the check below instead of blocking the whole run.
    options.timeout = 60s;
    ProcessResult result = run_process({OSTREL_BINARY, "call-tool", name, args}, options);
    // ASSERT_* needs a function returning void. With EXPECT_* the caller still gets the result and
    // can check its output.
    EXPECT_TRUE(result.started && !result.timed_out) << name << " " << args << ": " << result.error;
    EXPECT_EQ(result.exit_code, status) << name << " " << args << ": " << result.err;
    return result;
  }

  static std::vector<std::string> window_lines(const std::string& err) {
    std::vector<std::string> lines;
    for (const auto& line : split_lines(err)) {
      // rfind with position 0 tries only the start of the line, so it is a prefix test. Other
      // stderr output is dropped, which lets the tests compare the whole list exactly.
      if (line.rfind("[STATE]", 0) == 0 || line.rfind("[SFX]", 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  FakeCommands fakes_;
  FakeHttpServer server_;
  ScopedEnv platform_{"OSTREL_PLATFORM", "Linux"};
  ScopedEnv appdata_;
  ScopedEnv data_home_;
  ScopedEnv data_dirs_;
  ScopedEnv video_;
  ScopedEnv search_;
};

TEST_F(OpeningToolsCall, OpenAppStartsTheDesktopEntryAndPlaysTheSuccessSound) {
  const ProcessResult opened = call("open_app", R"({"app_name": "hesap makinesi"})");
  EXPECT_EQ(opened.out, "Hesap Makinesi açıldı.\n");
  // One start with an empty argument list, which is not the same as Args{}, no start at all.
  EXPECT_EQ(fakes_.args_of("gnome-calculator"), (Args{{}}));
  EXPECT_EQ(window_lines(opened.err),
            (std::vector<std::string>{"[STATE] THINKING", "[SFX] success", "[STATE] LISTENING"}))
      << opened.err;

  // The shell characters come back unchanged in the message, and the failure gives ERROR without a
  // success sound.
  const ProcessResult missing = call("open_app", R"({"app_name": "olmayan; rm -rf ~"})", 1);
  EXPECT_EQ(missing.out, "'olmayan; rm -rf ~' bulunamadı veya açılamadı.\n");
  EXPECT_EQ(window_lines(missing.err), (std::vector<std::string>{"[STATE] THINKING", "[STATE] ERROR"})) << missing.err;
}

TEST_F(OpeningToolsCall, BrowserControlSearchOpensTheEncodedPage) {
  const ProcessResult run = call("browser_control", R"({"action": "search", "query": "çay saati"})");
  EXPECT_EQ(run.out, "'çay saati' için arama açıldı.\n");
  // "ç" is the two UTF-8 bytes C3 A7, each escaped by itself, and the space becomes %20 rather
  // than "+".
  EXPECT_EQ(fakes_.args_of("xdg-open"), (Args{{"https://search.example/search?q=%C3%A7ay%20saati"}}));
  EXPECT_EQ(window_lines(run.err).back(), "[STATE] LISTENING") << run.err;
}

TEST_F(OpeningToolsCall, PlayMediaFallsThroughToTheFirstVideo) {
  const ProcessResult run = call("play_media", R"({"query": "lo-fi"})");
  EXPECT_EQ(run.out, "YouTube'da oynatılıyor: lo-fi\n");
  EXPECT_EQ(fakes_.args_of("xdg-open"), (Args{{server_.base_url() + "/watch?v=Ab_-9xYz012&autoplay=1"}}));
  // An ASSERT, because front() on an empty list is undefined.
  ASSERT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(server_.requests().front().query, "search_query=lo-fi");
}

}  // namespace
}  // namespace ostrel
