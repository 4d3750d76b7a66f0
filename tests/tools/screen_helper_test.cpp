// The macOS road of analyze_screen under OSTREL_PLATFORM=Darwin: the screen helper built by a
// fake swiftc and started by a fake open (real child processes, real files), its reply read,
// the capture file checked and removed, the vision request sent to a loopback fake.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vips/vips8>

#include "fakes/http_server.h"
#include "organizer_fakes.h"
#include "tools/screen_helper.h"
#include "tools/screen_vision.h"
#include "tools/tool_test_support.h"

namespace ostrel {
namespace {

using namespace ostrel::testing;
using vips::VImage;

// Records its arguments, copies FAKE_IMAGE to the temporary folder as the capture, writes
// FAKE_REPLY to its output path, prints FAKE_STDERR, exits FAKE_HELPER_EXIT.
constexpr const char* FAKE_SCREEN_HELPER = R"SH(#!/bin/sh
{ echo "via=${FAKE_VIA:-direct} argc=$#"; printf '%s\n' "$@"; } >> "$FAKE_LOG_DIR/helper.log"
[ -n "$FAKE_IMAGE" ] && cp "$FAKE_IMAGE" "$TMPDIR/ostrel-screen-capture.png"
[ -n "$FAKE_REPLY" ] && printf '%s' "$FAKE_REPLY" > "$2"
[ -n "$FAKE_STDERR" ] && printf '%s' "$FAKE_STDERR" >&2
exit "${FAKE_HELPER_EXIT:-0}"
)SH";

// FAKE_OPEN: "run" (default) starts the bundle's executable with the arguments after --args;
// "fail" fails without starting it.
constexpr const char* FAKE_SCREEN_OPEN = R"SH(
printf '%s\n' "$@" >> "$FAKE_LOG_DIR/open.log"
[ "$1" = "-W" ] && [ "$2" = "-n" ] && [ "$4" = "--args" ] || { echo "bad open call" >&2; exit 64; }
bundle="$3"; shift 4
[ "${FAKE_OPEN:-run}" = fail ] && { echo "open failed" >&2; exit 1; }
FAKE_VIA=open "$bundle/Contents/MacOS/ostrel-screen-helper" "$@"
)SH";

// Builds a small installation in one temporary folder: bin is the whole PATH, tmp is TMPDIR, log
// takes what the fakes record, images holds possible captures, and app holds the helper's source
// and property list. A call to analyze_screen then runs from the fake swiftc through the fake open
// to the fake helper, whose reply file leads to the capture and on to the loopback server. Tests
// steer the fakes through FAKE_ variables, which the child processes inherit.
class ScreenHelperRoadTest : public ::testing::Test {
 protected:
  // Runs before the first fixture object exists, which matters because the constructor already
  // writes images with libvips.
  static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("screen-helper-test"), 0); }

  ScreenHelperRoadTest() {
    for (const char* folder : {"log", "tmp", "bin", "images"}) std::filesystem::create_directories(dir.path() / folder);
    // With PATH cut down to bin, the scripts would not find even cp, so the few commands they may
    // use are linked in. The folders are spelled out because PATH is already replaced when this
    // body runs.
    for (const char* tool : {"cat", "cp", "dirname", "sleep"}) {
      for (const char* folder : {"/usr/bin", "/bin"}) {
        const std::filesystem::path found = std::filesystem::path(folder) / tool;
        if (!std::filesystem::exists(found)) continue;
        std::filesystem::create_symlink(found, dir.path() / "bin" / tool);
        // The first hit is enough. Where /bin and /usr/bin hold the same tools, a second
        // create_symlink on the same name would throw.
        break;
      }
    }
    dir.command("bin/swiftc", FAKE_SWIFTC_SCRIPT);
    dir.command("bin/open", FAKE_SCREEN_OPEN);
    // The "Swift source" is really the shell script above. After the fake build it is what runs as
    // the helper's executable, which is how helper.log gets written.
    dir.write("app/helpers/ostrel_screen_helper.swift", FAKE_SCREEN_HELPER);
    dir.write("app/helpers/ostrel_screen_helper.plist", "<plist>screen</plist>");
    (VImage::black(400, 300, VImage::option()->set("bands", 4)) + std::vector<double>{40, 160, 90, 255})
        .cast(VIPS_FORMAT_UCHAR)
        .write_to_file((dir.path() / "images" / "window.png").c_str());
    // The three images lead to different answers: window.png has a visible colour, this one is a
    // valid PNG with every value 0, and empty.png has no bytes at all.
    VImage::black(400, 300, VImage::option()->set("bands", 3))
        .cast(VIPS_FORMAT_UCHAR)
        .write_to_file((dir.path() / "images" / "black.png").c_str());
    dir.write("images/empty.png", "");
    hooks.api_key = [] { return std::string("test-key"); };
    // Returns at once, so a wait that goes through this hook costs the tests no time.
    hooks.sleep = [](std::chrono::milliseconds) {};
  }

  // The setting stays until the fixture is destroyed. A value that has to change from case to case
  // needs a ScopedEnv inside the loop instead.
  void set(const char* name, std::optional<std::string> value) {
    env.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
  }
  // Must match the name the fake helper copies FAKE_IMAGE to; the replies quote this path as the
  // capture.
  std::filesystem::path capture_path() const { return dir.path() / "tmp" / "ostrel-screen-capture.png"; }
  std::vector<std::string> temp_files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "tmp"))
      names.push_back(entry.path().filename());
    return names;
  }

  // dir and gemini come first because the settings below read their path and address while being
  // built.
  TempDir dir;
  FakeHttpServer gemini;
  ScopedEnv path{"PATH", (dir.path() / "bin").string()};
  ScopedEnv logs{"FAKE_LOG_DIR", (dir.path() / "log").string()};
  ScopedEnv app{"OSTREL_APP_DIR", (dir.path() / "app").string()};
  ScopedEnv tmp{"TMPDIR", (dir.path() / "tmp").string()};
  ScopedEnv platform{"OSTREL_PLATFORM", "Darwin"};
  ScopedEnv url{"OSTREL_GEMINI_URL", gemini.base_url()};
  std::vector<std::unique_ptr<ScopedEnv>> env;
  VisionHooks hooks;
};

TEST_F(ScreenHelperRoadTest, TheHelperIsBuiltAsItsOwnBundleAndStartedWithTheModeAndTheOutputPathOnly) {
  gemini.set_handler([](const FakeHttpRequest&) {
    return FakeHttpResponse::json(200, R"({"candidates":[{"content":{"parts":[{"text":"Bir tarayici sayfasi."}]}}]})");
  });
  set("FAKE_IMAGE", (dir.path() / "images" / "window.png").string());
  set("FAKE_REPLY",
      R"({"ok":true,"image_path":")" + capture_path().string() +
          R"(","owner_name":"Safari","window_title":"","bounds":{"x":0,"y":0,"width":400,"height":300}})");

  EXPECT_EQ(analyze_screen("Ekranda ne var?", "active_window", hooks).text,
            "[Aktif pencere: Safari]\nBir tarayici sayfasi.");

  const auto bundle = dir.path() / "app" / "helpers" / "OSTREL Screen Helper.app";
  const auto lines = split_lines(read_text(dir.path() / "log" / "swiftc.log"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "args=" + (dir.path() / "app" / "helpers" / "ostrel_screen_helper.swift").string() + " -o " +
                          (bundle / "Contents" / "MacOS" / "ostrel-screen-helper").string());
  EXPECT_EQ(lines[2], "plist=<plist>screen</plist>");

  const auto helper = split_lines(read_text(dir.path() / "log" / "helper.log"));
  ASSERT_EQ(helper.size(), 3u);
  EXPECT_EQ(helper[0], "via=open argc=2");
  EXPECT_EQ(helper[1], "capture_active_window");
  const std::filesystem::path output = helper[2];
  EXPECT_EQ(output.parent_path(), dir.path() / "tmp");
  EXPECT_EQ(output.filename().string().rfind("ostrel-screen-helper-", 0), 0u);
  EXPECT_EQ(output.extension(), ".json");

  const auto open = split_lines(read_text(dir.path() / "log" / "open.log"));
  EXPECT_EQ(open, (std::vector<std::string>{"-W", "-n", bundle.string(), "--args", "capture_active_window",
                                            output.string()}));

  ASSERT_EQ(gemini.request_count(), 1u);
  EXPECT_NE(gemini.requests()[0].body.find(R"("mimeType":"image/png")"), std::string::npos);
  EXPECT_TRUE(temp_files().empty()) << "neither the reply file nor the capture remains";
}

TEST_F(ScreenHelperRoadTest, EveryOutcomeHasItsSentence) {
  const std::string permission = [] {
    ScopedEnv darwin("OSTREL_PLATFORM", "Darwin");
    return screen_permission_message();
  }();
  const std::string capture = capture_path().string();
  const std::string window = (dir.path() / "images" / "window.png").string();
  const std::string ok_reply =
      R"({"ok":true,"image_path":")" + capture + R"(","owner_name":"Safari","window_title":"Giris"})";
  struct Case {
    const char* what;
    std::string image;  // copied to the capture path by the helper; empty: none
    std::string reply;
    const char* helper_exit;
    const char* helper_stderr;
    const char* open_mode;
    int gemini_status;
    std::string answer;
    std::size_t gemini_calls;
  };
  const std::vector<Case> cases = {
      {"permission reply", window, R"({"ok":false,"error":"permission_denied","detail":"yakalama basarisiz"})", "1", "",
       "run", 200, permission, 0},
      {"all-black capture", (dir.path() / "images" / "black.png").string(), ok_reply, "0", "", "run", 200,
       "Ekran goruntusu siyah veya bos gorunuyor. Bu, ekran kaydi izni eksik oldugunda ya da korumali bir uygulama "
       "acikken olabilir. " +
           permission,
       0},
      {"0-byte capture", (dir.path() / "images" / "empty.png").string(), ok_reply, "0", "", "run", 200,
       "Ekran goruntusu bos geldi. Bu genelde ekran kaydi izni olmadiginda veya korumali bir pencere acikken olur. " +
           permission,
       0},
      {"capture file missing", "", ok_reply, "0", "", "run", 200, "Ekran goruntusu dosyasi bulunamadi. Tekrar dene.",
       0},
      {"helper fails with a permission text", "", "", "1", "Screen Recording access denied", "fail", 200, permission,
       0},
      {"helper fails otherwise", "", "", "3", "kaboom", "fail", 200, "Ekran goruntusu alinamadi: kaboom", 0},
      {"helper fails silently", "", "", "3", "", "fail", 200, "Ekran goruntusu alinamadi: Screen helper calismadi.", 0},
      {"reply that is not JSON", "", "capture done", "0", "", "run", 200, "Gecersiz ekran helper yaniti alindi.", 0},
      {"analysis fails", window, ok_reply, "0", "", "run", 400,
       "Ekran goruntusu alindi (Safari / Giris) ama analiz tamamlanamadi: Gemini vision istegi basarisiz oldu: 400 "
       "INVALID_ARGUMENT: bad",
       1},
      {"no owner, no title", window, R"({"ok":true,"image_path":")" + capture + R"("})", "0", "", "run", 200,
       "Bir pencere.", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gemini.clear_requests();
    gemini.set_handler([&c](const FakeHttpRequest&) {
      if (c.gemini_status != 200) {
        return FakeHttpResponse::json(c.gemini_status,
                                      R"({"error":{"code":400,"message":"bad","status":"INVALID_ARGUMENT"}})");
      }
      return FakeHttpResponse::json(200, R"({"candidates":[{"content":{"parts":[{"text":"Bir pencere."}]}}]})");
    });
    ScopedEnv image("FAKE_IMAGE", c.image.empty() ? std::nullopt : std::optional<std::string>(c.image));
    ScopedEnv reply("FAKE_REPLY", c.reply.empty() ? std::nullopt : std::optional<std::string>(c.reply));
    ScopedEnv exit_code("FAKE_HELPER_EXIT", c.helper_exit);
    ScopedEnv err("FAKE_STDERR", *c.helper_stderr ? std::optional<std::string>(c.helper_stderr) : std::nullopt);
    ScopedEnv open_mode("FAKE_OPEN", c.open_mode);

    EXPECT_EQ(analyze_screen("Ekranda ne var?", "", hooks).text, c.answer);
    EXPECT_EQ(gemini.request_count(), c.gemini_calls);
    // The permission reply comes before the capture is looked at, so its file stays for the
    // test to clear; on every other path the tool removes it.
    std::error_code ec;
    if (std::string(c.what) == "permission reply") std::filesystem::remove(capture_path(), ec);
    EXPECT_TRUE(temp_files().empty());
  }
}

TEST_F(ScreenHelperRoadTest, APathThatIsNoCaptureIsNeitherSentNorDeleted) {
  const auto precious = dir.write("tmp/notes.txt", "keep me");
  set("FAKE_REPLY", R"({"ok":true,"image_path":")" + precious.string() + R"(","owner_name":"Finder"})");
  EXPECT_EQ(analyze_screen("Ekranda ne var?", "active_window", hooks).text,
            "Ekran goruntusu dosyasi bulunamadi. Tekrar dene.");
  EXPECT_EQ(read_text(precious), "keep me");
  EXPECT_EQ(gemini.request_count(), 0u);
}

TEST_F(ScreenHelperRoadTest, BuildFailuresUseTheScreenHelpersOwnMessages) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string answer;
  };
  const auto helpers = dir.path() / "app" / "helpers";
  const std::vector<Case> cases = {
      {"compiler prints nothing", [&] { set("FAKE_SWIFTC", "silent"); },
       "Ekran goruntusu alinamadi: Screen helper derlenemedi."},
      {"compiler not found", [&] { std::filesystem::remove(dir.path() / "bin" / "swiftc"); },
       "Ekran goruntusu alinamadi: swiftc bulunamadi."},
      {"property list missing", [&] { std::filesystem::remove(helpers / "ostrel_screen_helper.plist"); },
       "Ekran goruntusu alinamadi: Screen helper plist dosyasi bulunamadi."},
      {"source missing", [&] { std::filesystem::remove(helpers / "ostrel_screen_helper.swift"); },
       "Ekran goruntusu alinamadi: Screen helper kaynak dosyasi bulunamadi."},
  };
  for (const auto& c : cases) {
    c.arrange();
    EXPECT_EQ(analyze_screen("Ekranda ne var?", "active_window", hooks).text, c.answer) << c.what;
  }
  EXPECT_TRUE(temp_files().empty());
}

}  // namespace
}  // namespace ostrel
