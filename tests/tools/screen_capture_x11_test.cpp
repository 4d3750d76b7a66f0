// The Linux capture under an Xvfb of the test's own, with real windows of the test.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vips/vips8>

#include "fakes/http_server.h"
#include "platform/base64.h"
#include "tools/screen_capture_x11.h"
#include "tools/screen_vision.h"
#include "tools/tool_test_support.h"
#include "tools/x11_test_window.h"
#include "tools/xvfb_display.h"

namespace ostrel {
namespace {

using namespace ostrel::testing;
using vips::VImage;

// The defaulted comparison lets EXPECT_EQ check all three channels at once.
struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

// libvips returns one double per band. The checked at() throws if the image has fewer than three
// bands, and an alpha band would be ignored.
Rgb pixel(const VImage& image, int x, int y) {
  const std::vector<double> p = image.getpoint(x, y);
  return {static_cast<int>(p.at(0)), static_cast<int>(p.at(1)), static_cast<int>(p.at(2))};
}

// The window's pattern, found at (dx, dy) inside the captured image.
void expect_pattern_at(const VImage& image, int dx, int dy, const TestWindowShape& shape) {
  // The left half is red and the right half blue, with a green block in the top left corner. For a
  // width of 320 the columns 159 and 160 are the two sides of the border, so a shift of one pixel
  // fails. Sampling them in the bottom row and the corner in the top row also catches a wrong
  // vertical offset.
  const int w = static_cast<int>(shape.width), h = static_cast<int>(shape.height);
  EXPECT_EQ(pixel(image, dx + 5, dy + 5), (Rgb{0, 255, 0})) << "green block";
  EXPECT_EQ(pixel(image, dx + 45, dy + 5), (Rgb{255, 0, 0})) << "red beside the block";
  EXPECT_EQ(pixel(image, dx + w / 2 - 1, dy + h - 1), (Rgb{255, 0, 0})) << "last red column";
  EXPECT_EQ(pixel(image, dx + w / 2, dy + h - 1), (Rgb{0, 0, 255})) << "first blue column";
  EXPECT_EQ(pixel(image, dx + w - 1, dy), (Rgb{0, 0, 255})) << "top right corner";
}

class X11CaptureTest : public ::testing::Test {
 protected:
  // libvips has to be initialised before its first image is used, and once for the whole suite is
  // enough.
  static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("screen-capture-test"), 0); }
  // The desktop that runs the tests may have set this variable. Removing it gives each test the
  // same start, and a test that needs it sets its own value.
  void SetUp() override { ::unsetenv("WAYLAND_DISPLAY"); }

  std::vector<std::string> files_in_temp() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp.path())) names.push_back(entry.path().filename());
    return names;
  }

  // The order of these members matters: tmpdir reads temp.path() while it is constructed, so temp
  // comes first. Destruction runs the other way round, so the folder outlasts both the variable
  // that points to it and the display.
  TempDir temp;
  ScopedEnv tmpdir{"TMPDIR", temp.path().string()};
  XvfbDisplay xvfb;
};

// The captured area is the client window widened by its frame. For the second case x is 200 - 4 =
// 196, y is 150 - 24 = 126, the width 300 + 4 + 6 = 310 and the height 160 + 24 + 3 = 187. The
// cases also cover the title: the first text wins over the older name, a Latin-1 name is converted
// to UTF-8, and no name gives an empty title.
TEST_F(X11CaptureTest, TheActiveWindowIsFoundByEachRoadAndCapturedWithItsFrame) {
  struct Case {
    const char* road;
    TestWindowShape shape;
    int left, right, top, bottom;  // frame extents a window manager announces; -1: no manager
    const char* title;
  };
  const Case cases[] = {
      {"input focus",
       {100, 80, 320, 200, "probe", "OstrelProbe", "Deneme — çalışma", "eski ad"},
       -1,
       0,
       0,
       0,
       "Deneme — çalışma"},
      {"_NET_ACTIVE_WINDOW with a frame",
       {200, 150, 300, 160, "term", "Terminal", "",
        "Latin \xE7"
        "ikti"},
       4,
       6,
       24,
       3,
       "Latin \xC3\xA7ikti"},
      {"under the pointer", {50, 300, 260, 140, "ed", "Editor", "", ""}, -1, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.road);
    TestWindow window(c.shape);
    // Each case sets up just one way to find the window, so a capture that succeeds must have used
    // that way.
    if (c.left >= 0) {
      window.announce_active(c.left, c.right, c.top, c.bottom);
    } else if (std::string(c.road) == "input focus") {
      window.focus();
    } else {
      window.point_at_middle();
    }
    // The -1 that marks a missing manager must not enter the sums below, so it is raised to 0.
    const int left = std::max(c.left, 0), right = c.right, top = c.top, bottom = c.bottom;

    const nlohmann::ordered_json reply = capture_active_window_x11();
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply["owner_name"], c.shape.klass);
    EXPECT_EQ(reply["window_title"], c.title);
    EXPECT_EQ(reply["bounds"].dump(),
              nlohmann::ordered_json({{"x", c.shape.x - left},
                                      {"y", c.shape.y - top},
                                      {"width", static_cast<int>(c.shape.width) + left + right},
                                      {"height", static_cast<int>(c.shape.height) + top + bottom}})
                  .dump());

    // TMPDIR points to the fixture's folder, so the capture file has to appear directly in it.
    const std::filesystem::path file = reply["image_path"].get<std::string>();
    EXPECT_EQ(file.parent_path(), temp.path());
    EXPECT_EQ(file.filename().string().rfind("ostrel-screen-", 0), 0u) << file;
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The picture may show private content, so only its owner may read or write it. The mask
    // removes the file type bits from st_mode.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const VImage image = VImage::new_from_file(file.c_str());
    EXPECT_EQ(image.width(), static_cast<int>(c.shape.width) + left + right);
    EXPECT_EQ(image.height(), static_cast<int>(c.shape.height) + top + bottom);
    expect_pattern_at(image, left, top, c.shape);
    // With a frame, pixel (0, 0) lies 4 columns left of the client window and 24 rows above it,
    // where the test window draws nothing.
    if (top > 0) {
      EXPECT_EQ(pixel(image, 0, 0), (Rgb{0, 0, 0})) << "the frame shows the root behind it";
    }
    // A direct capture leaves the file to its caller. It is removed only after the last pixel
    // check, because libvips can read pixels on demand.
    std::filesystem::remove(file);
    // The property sits on the root window and outlives the test window. Left in place, it would
    // give the pointer case a stale active window to start from.
    if (c.left >= 0)
      XDeleteProperty(window.display(), DefaultRootWindow(window.display()), window.atom("_NET_ACTIVE_WINDOW"));
  }
}

// Two situations without a usable active window are covered: an empty screen, and an announced id
// that no longer exists while another window has the focus.
TEST_F(X11CaptureTest, AStaleActiveWindowFallsBackToTheFocusAndNoWindowIsAClearReply) {
  {
    // Nothing on the screen but the root window.
    const auto reply = capture_active_window_x11();
    // The whole text is compared, so the failure reply must not carry an image path or any other
    // member.
    EXPECT_EQ(reply.dump(), R"({"ok":false,"detail":"Aktif pencere bulunamadi."})");
  }
  TestWindow window(TestWindowShape{300, 200, 200, 120, "probe", "OstrelProbe", "Odak", ""});
  // A window that was announced as active and has closed since (made while `window`'s
  // connection is open, so its id is not handed out again).
  long gone = 0;
  {
    // The inner scope destroys this window at once and leaves only its number in gone.
    TestWindow closed(TestWindowShape{10, 10, 50, 50, "gone", "Gone", "", ""});
    gone = static_cast<long>(closed.id());
  }
  // Xlib takes 32-bit property data as an array of long, even where long has 64 bits, which is why
  // gone is a long.
  XChangeProperty(window.display(), DefaultRootWindow(window.display()), window.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW,
                  32, PropModeReplace, reinterpret_cast<unsigned char*>(&gone), 1);
  window.focus();
  const auto reply = capture_active_window_x11();
  ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_EQ(reply["window_title"], "Odak");
  const VImage image = VImage::new_from_file(reply["image_path"].get<std::string>().c_str());
  EXPECT_EQ(image.width(), 200);
  expect_pattern_at(image, 0, 0, window.shape());
  std::filesystem::remove(reply["image_path"].get<std::string>());
}

// The window would reach to 1200 by 900 on a screen of 1024 by 768, so 124 columns and 68 rows
// remain. The full pattern check cannot be used, as the blue half starts at column 150, outside
// the picture.
TEST_F(X11CaptureTest, AWindowPartlyOffTheScreenIsCutToTheScreen) {
  TestWindow window(TestWindowShape{900, 700, 300, 200, "probe", "OstrelProbe", "Kenar", ""});
  window.focus();
  const auto reply = capture_active_window_x11();
  ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
  const VImage image = VImage::new_from_file(reply["image_path"].get<std::string>().c_str());
  EXPECT_EQ(image.width(), 1024 - 900);
  EXPECT_EQ(image.height(), 768 - 700);
  EXPECT_EQ(pixel(image, 5, 5), (Rgb{0, 255, 0}));
  std::filesystem::remove(reply["image_path"].get<std::string>());
}

// An unset DISPLAY gives two different reasons, depending on whether WAYLAND_DISPLAY is set. A
// display that cannot be reached is named in the reply.
TEST_F(X11CaptureTest, WithoutAnXDisplayTheReplySaysWhy) {
  struct Case {
    std::optional<std::string> display, wayland;
    const char* detail_part;
  };
  const Case cases[] = {
      {std::nullopt, "wayland-0", "Wayland uzerinde ekran goruntusu alma henuz desteklenmiyor"},
      {std::nullopt, std::nullopt, "DISPLAY"},
      {":4095", std::nullopt, "X ekranina baglanilamadi: :4095"},
  };
  for (const auto& c : cases) {
    ScopedEnv display("DISPLAY", c.display);
    ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    const auto reply = capture_active_window_x11();
    // The default of true makes a reply without an ok member fail the check too.
    EXPECT_EQ(reply.value("ok", true), false);
    EXPECT_NE(reply.value("detail", "").find(c.detail_part), std::string::npos) << reply.dump();
  }
  // The tool answers with the capture's own reason, and leaves nothing behind.
  ScopedEnv display("DISPLAY", std::nullopt);
  ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
  EXPECT_EQ(analyze_screen("Ekranda ne var?").text,
            "Wayland uzerinde ekran goruntusu alma henuz desteklenmiyor (X11 oturumu gerekli).");
  EXPECT_TRUE(files_in_temp().empty());
}

// This follows one picture from the X window through the request body and back into pixels, and
// the window's names into both the prompt and the answer.
TEST_F(X11CaptureTest, TheToolSendsTheWindowToTheModelAndHeadsTheAnswerWithItsName) {
  FakeHttpServer gemini([](const FakeHttpRequest&) {
    return FakeHttpResponse::json(
        200, R"({"candidates":[{"content":{"parts":[{"text":"Kirmizi ve mavi bir pencere."}]}}]})");
  });
  ScopedEnv url("OSTREL_GEMINI_URL", gemini.base_url());
  TestWindow window(TestWindowShape{120, 90, 320, 200, "probe", "OstrelProbe", "Rapor.txt — Düzenleyici", ""});
  window.focus();

  VisionHooks hooks;
  hooks.api_key = [] { return "test-anahtari"; };
  // The spaces and capitals in the source name are deliberate: it has to be accepted after
  // trimming and without regard to case.
  const std::string answer = analyze_screen("Ekranda ne var?", " Active_Window ", hooks).text;
  EXPECT_EQ(answer, "[Aktif pencere: OstrelProbe / Rapor.txt — Düzenleyici]\nKirmizi ve mavi bir pencere.");

  // This must stop the test on failure, because the next line reads the first request.
  ASSERT_EQ(gemini.request_count(), 1u);
  const auto body = nlohmann::json::parse(gemini.requests()[0].body);
  const auto& parts = body["contents"][0]["parts"];
  EXPECT_NE(parts[0]["text"].get<std::string>().find("Pencere baglami: Rapor.txt — Düzenleyici"), std::string::npos);
  EXPECT_EQ(parts[1]["inlineData"]["mimeType"], "image/png");
  const auto png = base64_decode(parts[1]["inlineData"]["data"].get<std::string>());
  ASSERT_TRUE(png);
  // The image reads from the memory of png without taking a copy, so png has to stay alive as long
  // as sent is used.
  const VImage sent = VImage::new_from_buffer(png->data(), png->size(), "");
  EXPECT_EQ(sent.width(), 320);
  EXPECT_EQ(sent.height(), 200);
  // Three bands mean that no alpha channel is sent.
  EXPECT_EQ(sent.bands(), 3);
  expect_pattern_at(sent, 0, 0, window.shape());
  EXPECT_TRUE(files_in_temp().empty()) << "the capture file is removed";
}

// A vision service that takes the request and never answers: the analysis ends at its deadline
// with a plain sentence, and the picture of the window is gone before the request is even sent.
TEST_F(X11CaptureTest, AServiceThatNeverAnswersEndsAtTheDeadlineAndTheCaptureIsAlreadyGone) {
  // The fake's handler uses the mutex and the list from its own thread. Both are declared before
  // the server so that they are destroyed after it.
  std::mutex seen_mutex;
  std::vector<std::vector<std::string>> files_seen;  // the temporary folder at each request
  FakeHttpServer gemini([&](const FakeHttpRequest&) {
    {
      std::lock_guard lock(seen_mutex);
      files_seen.push_back(files_in_temp());
    }
    FakeHttpResponse never = FakeHttpResponse::json(200, "{}");
    never.delay = std::chrono::minutes(10);  // cut short when the fake stops
    return never;
  });
  ScopedEnv url("OSTREL_GEMINI_URL", gemini.base_url());
  TestWindow window(TestWindowShape{100, 80, 240, 160, "probe", "OstrelProbe", "Bekleyen", ""});
  window.focus();

  VisionHooks hooks;
  hooks.api_key = [] { return "test-anahtari"; };
  // Waiting between attempts takes no real time here, so the deadline is spent on the requests
  // themselves.
  hooks.sleep = [](std::chrono::milliseconds) {};
  hooks.deadline = std::chrono::milliseconds(4000);
  // An attempt needs at least 1000 ms, so the 4000 ms deadline leaves room for more than one
  // request.
  hooks.shortest_attempt = std::chrono::milliseconds(1000);
  const auto started = std::chrono::steady_clock::now();
  const ToolResult result = analyze_screen("Ekranda ne var?", "active_window", hooks);
  const auto took = std::chrono::steady_clock::now() - started;

  EXPECT_TRUE(result.is(ToolOutcome::failed));
  EXPECT_EQ(result.text, "Ekran goruntusu alindi (OstrelProbe / Bekleyen) ama analiz tamamlanamadi: " +
                             vision_timeout_message(hooks.deadline));
  // The capture itself takes a moment before the deadline starts; the requests stay within it.
  EXPECT_LT(took, std::chrono::milliseconds(4000 + 2500)) << "took " << std::chrono::duration<double>(took).count();
  // The server is still running, so the list is read under the lock. Being declared last, the lock
  // is released before the server is stopped, and a waiting handler cannot block that.
  std::lock_guard lock(seen_mutex);
  // Without this the loop below would also pass if no request had arrived.
  ASSERT_GE(files_seen.size(), 2u) << "a second attempt fits in the deadline";
  // The first file name is printed only on failure, when the list is known not to be empty.
  for (const auto& files : files_seen) EXPECT_TRUE(files.empty()) << files.front();
  EXPECT_TRUE(files_in_temp().empty());
}

}  // namespace
}  // namespace ostrel
