// The tools' Windows roads under Wine, with real files and programs: the program folders
// open_app searches (also for a Turkish user name), its candidates and their start, and
// shell_run through cmd in the sandbox.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/temp_dir.h"
#include "fakes/http_server.h"
#include "platform/browser.h"
#include "tools/app_launcher.h"
#include "tools/browser_control.h"
#include "tools/file_tools.h"
#include "tools/media.h"
#include "tools/shell_runner.h"
#include "tools/whatsapp.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

const fs::path PROBE = fs::path(OSTREL_TEST_PROCESS_HELPER).make_preferred();

void touch(const fs::path& path) { testing::write_text(path, "x"); }

// The per-user program folders come from the profile: a user named "Şükrü" (outside the ANSI
// code page of a Western system, and ı outside every one but Turkish) keeps them.
TEST(WindowsOpenApp, SearchRootsFollowTheProfileWithATurkishName) {
  testing::TempDir temp;
  testing::ScopedEnv env;
  env.unset("USERPROFILE");  // restored at the end
  env.set("ProgramFiles", (temp / "PF").string());
  env.set("ProgramFiles(x86)", (temp / "PF86").string());
  const fs::path profile = temp.path() / L"\u015E\u00FCkr\u00FC Y\u0131lmaz";
  ASSERT_EQ(_wputenv_s(L"USERPROFILE", profile.wstring().c_str()), 0);
  const std::vector<fs::path> roots = windows_search_roots();
  ASSERT_EQ(roots.size(), 4u);
  EXPECT_EQ(roots[0], temp / "PF");
  EXPECT_EQ(roots[1], temp / "PF86");
  EXPECT_EQ(roots[2].wstring(), (profile / "AppData" / "Local" / "Programs").wstring());
  EXPECT_EQ(roots[3].wstring(), (profile / "AppData" / "Local" / "Microsoft" / "WindowsApps").wstring());
}

TEST(WindowsOpenApp, CandidatesAreLaunchableFilesByNameOrFolder) {
  testing::TempDir temp;
  const fs::path first = temp / "first";
  const fs::path second = temp / "second";
  touch(first / "Notes" / "notes.exe");
  touch(first / "Notes" / "readme.txt");  // not launchable
  touch(first / "Notes" / "helper.dll");
  touch(first / "Tools" / "Notes Viewer.lnk");
  touch(first / "Tools" / "other.exe");
  touch(second / "notes-cli.CMD");  // endings are compared without case
  const std::vector<fs::path> found = find_windows_executable("Notes", {first, temp / "missing", second});
  const std::vector<fs::path> expected = {first / "Notes" / "notes.exe", first / "Tools" / "Notes Viewer.lnk",
                                          second / "notes-cli.CMD"};
  EXPECT_EQ(found, expected);
}

// With no launcher that knows the name, a program found in the program folders is started.
TEST(WindowsOpenApp, AProgramInTheProgramFoldersIsStarted) {
  testing::TempDir temp;
  testing::ScopedEnv env;
  const fs::path program = temp / "PF" / "Ostrel Probe" / "ostrelprobe.exe";
  fs::create_directories(program.parent_path());
  fs::copy_file(PROBE, program);
  env.set("ProgramFiles", (temp / "PF").string());
  env.set("ProgramFiles(x86)", (temp / "none").string());
  env.set("USERPROFILE", (temp / "profile").string());
  OpenAppSettings settings;
  settings.launcher_timeout = std::chrono::seconds(10);
  const ToolResult answer = open_app("ostrelprobe", settings);
  EXPECT_TRUE(answer.is(ToolOutcome::done)) << answer.text;
  EXPECT_NE(answer.text.find("açıldı"), std::string::npos) << answer.text;
  EXPECT_NE(answer.text.find("ostrelprobe"), std::string::npos) << answer.text;

  const ToolResult missing = open_app("ostrel-no-such-app-anywhere", settings);
  EXPECT_TRUE(missing.is(ToolOutcome::failed)) << missing.text;
  EXPECT_NE(missing.text.find("bulunamadı"), std::string::npos) << missing.text;
}

// The name comes from the model: whichever road tries it (cmd's start, PATH, the association,
// the program folders), what cmd would read as more than a name runs nothing.
TEST(WindowsOpenApp, AHostileNameRunsNothing) {
  testing::TempDir temp;
  testing::ScopedEnv env;
  env.set("ProgramFiles", (temp / "PF").string());
  env.set("ProgramFiles(x86)", (temp / "none").string());
  env.set("USERPROFILE", (temp / "profile").string());
  const fs::path marker = temp / "injected.txt";
  const std::string target = marker.string();
  OpenAppSettings settings;
  settings.launcher_timeout = std::chrono::seconds(10);
  for (const std::string& name :
       std::vector<std::string>{"x&echo x>" + target, "x\"&echo x>\"" + target, "x\\\"&echo x>\"" + target,
                                "x|echo x>" + target, "x^&echo x>" + target, "x\r\necho x>" + target}) {
    const ToolResult answer = open_app(name, settings);
    EXPECT_FALSE(answer.is(ToolOutcome::done)) << name << ": " << answer.text;
    EXPECT_FALSE(fs::exists(marker)) << name << " ran a command: " << answer.text;
  }
}

// read_file and edit_file on Windows: the paths the model gives are UTF-8 (a Turkish file name
// must not go through the ANSI code page), and only the application folder is in reach.
TEST(WindowsFileTools, ReadAndEditInsideTheApplicationFolder) {
  testing::TempDir temp;
  testing::ScopedEnv env;
  const fs::path app = temp / "app";
  fs::create_directories(app);
  fs::create_directories(temp / "appdata");
  env.set("OSTREL_APP_DIR", app.string());
  env.set("APPDATA", (temp / "appdata").string());
  using nlohmann::ordered_json;
  const std::string name = "notlar/\xc5\x9fiir \xc3\xa7\xc4\xb1nar.txt";  // şiir çınar
  const fs::path on_disk = app / L"notlar" / L"\u015Fiir \u00E7\u0131nar.txt";

  ToolResult written = file_tools::edit_file(ordered_json{{"path", name}, {"content", "bir\n"}});
  EXPECT_TRUE(written.is(ToolOutcome::done)) << written.text;
  EXPECT_TRUE(fs::is_regular_file(on_disk)) << written.text;
  EXPECT_TRUE(file_tools::edit_file(ordered_json{{"path", name}, {"content", "\xc3\xbc\xc3\xa7\n"}, {"mode", "append"}})
                  .is(ToolOutcome::done));
  EXPECT_TRUE(file_tools::edit_file(
                  ordered_json{{"path", name}, {"content", "iki\n"}, {"mode", "insert_after"}, {"anchor", "bir\n"}})
                  .is(ToolOutcome::done));
  const ToolResult read = file_tools::read_file(ordered_json{{"path", name}});
  EXPECT_TRUE(read.is(ToolOutcome::done)) << read.text;
  EXPECT_EQ(read.text, "bir\niki\n\xc3\xbc\xc3\xa7\n");
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(on_disk.parent_path(), ec)) {
    EXPECT_EQ(entry.path(), on_disk) << "left beside the file";
  }

  testing::write_text(temp / "outside.txt", "gizli");
  struct Case {
    std::string path;
    ToolOutcome outcome;
  };
  for (const Case& c : std::vector<Case>{{"..\\outside.txt", ToolOutcome::refused},
                                         {(temp / "outside.txt").string(), ToolOutcome::refused},
                                         {"notlar", ToolOutcome::failed},
                                         {"yok.txt", ToolOutcome::failed}}) {
    const ToolResult answer = file_tools::read_file(ordered_json{{"path", c.path}});
    EXPECT_TRUE(answer.is(c.outcome)) << c.path << ": " << answer.text;
    EXPECT_EQ(answer.text.find("gizli"), std::string::npos) << c.path;
  }
  const ToolResult escaped = file_tools::edit_file(ordered_json{{"path", "..\\outside.txt"}, {"content", "x"}});
  EXPECT_TRUE(escaped.is(ToolOutcome::refused)) << escaped.text;
  EXPECT_EQ(testing::read_text(temp / "outside.txt"), "gizli");
}

TEST(WindowsShellRun, CommandsRunThroughCmdInTheSandbox) {
  const ToolResult echoed = shell_run("echo merhaba");
  EXPECT_TRUE(echoed.is(ToolOutcome::done)) << echoed.text;
  EXPECT_EQ(echoed.text, "merhaba");
  const ToolResult failed = shell_run("exit /b 3");
  EXPECT_TRUE(failed.is(ToolOutcome::failed)) << failed.text;
  EXPECT_NE(failed.text.find("başarısız"), std::string::npos) << failed.text;
  EXPECT_NE(failed.text.find('3'), std::string::npos) << failed.text;
  // The Windows deletions are refused before anything runs.
  const ToolResult refused = shell_run("del /q C:\\important.txt");
  EXPECT_TRUE(refused.is(ToolOutcome::refused)) << refused.text;
  EXPECT_NE(refused.text.find("engellendi"), std::string::npos) << refused.text;
  const ToolResult slow = shell_run("for /l %i in (0,0,1) do @rem", std::chrono::milliseconds(1500));
  EXPECT_TRUE(slow.is(ToolOutcome::failed)) << slow.text;
  EXPECT_NE(slow.text.find("zaman aşımı"), std::string::npos) << slow.text;
}

// The addresses ShellExecute handed on, as the prefix's recorder wrote them: only under Wine,
// where scripts/wine-run.sh makes tests/tools/wine-url-recorder.sh the Linux browser (it writes
// to a file of the prefix, shared by the tests running at once, so each test looks for
// addresses of its own). On Windows itself the test would open the user's browser: skipped.
class WindowsAddressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t browsers[1024] = {};
    DWORD size = sizeof browsers;
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr ||
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", L"Browsers", RRF_RT_REG_SZ, nullptr, browsers,
                     &size) != ERROR_SUCCESS ||
        std::wstring(browsers).find(L"wine-url-recorder.sh") == std::wstring::npos) {
      GTEST_SKIP() << "no address recorder in place of the browser (only Wine's prefix of scripts/wine-run.sh has one)";
    }
    log_ = fs::path(prefix) / "opened-urls.log";
  }

  // Whether the recorder wrote this address (waits up to 10 s for it).
  bool was_opened(const std::string& url) const {
    for (int i = 0; i < 1000; ++i) {
      std::ifstream in(log_);
      for (std::string line; std::getline(in, line);) {
        if (line == url) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Text that no other test's address holds.
  std::string token_ = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
  testing::TempDir temp_;
  testing::ScopedEnv env_;
  fs::path log_;
};

// A quote in the address would end the browser's "%1" argument and make the rest arguments of
// its own: the characters an address may not hold raw reach the browser percent-encoded.
TEST_F(WindowsAddressTest, ShellExecuteGetsTheAddressWholeAndQuotedNothingElse) {
  const std::string url = "https://example.com/ara?q=hava%20durumu&t=" + token_;
  EXPECT_TRUE(open_in_browser(url));
  EXPECT_TRUE(was_opened(url)) << url;

  const std::string hostile = "https://example.com/x?t=" + token_ + "\" --new-window \"https://other.example/";
  EXPECT_TRUE(open_in_browser(hostile));
  EXPECT_TRUE(was_opened("https://example.com/x?t=" + token_ + "%22%20--new-window%20%22https://other.example/"))
      << "the address did not reach the browser as one argument";
}

TEST_F(WindowsAddressTest, BrowserControlOpensAndSearches) {
  const std::string page = "https://example.com/sayfa-" + token_;
  const ToolResult opened = browser_control("open_url", page, std::nullopt);
  EXPECT_TRUE(opened.is(ToolOutcome::done)) << opened.text;
  EXPECT_TRUE(was_opened(page));
  const std::string query = "istanbul hava durumu " + token_;
  const ToolResult searched = browser_control("search", std::nullopt, query);
  EXPECT_TRUE(searched.is(ToolOutcome::done)) << searched.text;
  EXPECT_TRUE(was_opened(web_search_url(query))) << web_search_url(query);
}

// Windows hands the chat to WhatsApp's own handler, or to WhatsApp Web, with the message
// typed in and percent-encoded; nothing is sent by itself.
TEST_F(WindowsAddressTest, WhatsAppOpensTheChatWithTheMessageTypedIn) {
  env_.set("OSTREL_APP_DIR", temp_.path().string());
  env_.set("APPDATA", (temp_ / "appdata").string());
  const std::string message = "Merhaba, yarın 10'da? & \"tamam\" " + token_;
  const ToolResult answer = send_whatsapp_message(message, "+90 555 123 45 67", "", false, "web");
  EXPECT_TRUE(answer.is(ToolOutcome::done)) << answer.text;
  EXPECT_NE(answer.text.find("+905551234567"), std::string::npos) << answer.text;
  EXPECT_TRUE(was_opened(whatsapp_web_address("905551234567", message))) << answer.text;
}

// Windows plays music in the browser: Spotify's web player searches, and a video is looked up
// on the video site's results page (a fake on loopback here) and its watch page opened.
TEST_F(WindowsAddressTest, PlayMediaOpensTheWebPlayers) {
  env_.set("OSTREL_SPOTIFY_WEB_URL", "http://127.0.0.1:9");
  const std::string song = "tarkan-" + token_;
  const ToolResult spotify = play_media(song, "spotify");
  EXPECT_TRUE(spotify.is(ToolOutcome::done)) << spotify.text;
  EXPECT_TRUE(was_opened("http://127.0.0.1:9/search/" + song));

  ostrel::testing::FakeHttpServer videos([](const ostrel::testing::FakeHttpRequest&) {
    return ostrel::testing::FakeHttpResponse::text(200, R"(<script>var data = {"videoId":"Abc_123-xYz"};</script>)");
  });
  env_.set("OSTREL_YOUTUBE_URL", videos.base_url() + "/" + token_);
  const ToolResult video = play_media(song, "youtube");
  EXPECT_TRUE(video.is(ToolOutcome::done)) << video.text;
  EXPECT_TRUE(was_opened(video_watch_url("Abc_123-xYz"))) << video_watch_url("Abc_123-xYz");
}

}  // namespace
}  // namespace ostrel
