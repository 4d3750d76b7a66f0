// The window on a real X server (an Xvfb this binary starts and ends, no window manager): the
// frame loop rests while other windows cover it wholly and paints again, everything at once,
// when it shows; a window that covers only part of it leaves it painting.
#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

#include "tools/xvfb_server.h"
#include "ui/hud_test_support.h"

namespace ostrel::testing {
namespace {

class XvfbWindowTest : public HudWindowTest {
 protected:
  void SetUp() override {
    HudWindowTest::SetUp();
    ui->canvas()->start_frames();
    ASSERT_TRUE(wait_until([&] { return ui->isVisible() && ui->width() == 1280; }, 5000));
    // The start-up ends the window's top-most: the toolkit sets its event mask anew then.
    ASSERT_TRUE(wait_until([&] { return !ui->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint); }, 6000));
    pump(200);
  }

  long frames_in(int ms) {
    const long before = ui->canvas()->clock().frame();
    pump(ms);
    return ui->canvas()->clock().frame() - before;
  }
};

// Another program's window over a part of the screen: a client of its own on the X server,
// mapped on top (the newest window is on top without a window manager); gone with this.
class OtherProgramWindow {
 public:
  explicit OtherProgramWindow(const QRect& area) : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    const std::uint32_t values[] = {screen->black_pixel, 1};  // the background, override-redirect
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, static_cast<std::int16_t>(area.x()),
                      static_cast<std::int16_t>(area.y()), static_cast<std::uint16_t>(area.width()),
                      static_cast<std::uint16_t>(area.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, window_);
    sync();
  }
  ~OtherProgramWindow() {
    xcb_destroy_window(connection_, window_);
    sync();
    xcb_disconnect(connection_);
  }
  OtherProgramWindow(const OtherProgramWindow&) = delete;
  OtherProgramWindow& operator=(const OtherProgramWindow&) = delete;

 private:
  // A round trip: the server has handled every request sent before it.
  void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

  xcb_connection_t* connection_;
  xcb_window_t window_ = 0;
};

std::unique_ptr<OtherProgramWindow> cover(const QRect& area) { return std::make_unique<OtherProgramWindow>(area); }

TEST_F(XvfbWindowTest, TheFrameLoopRestsWhileAnotherWindowCoversItWhole) {
  ASSERT_GT(frames_in(400), 5) << "a visible window paints";

  // Covering only a part leaves the rest to be seen: the loop goes on.
  {
    auto part = cover(QRect(0, 0, 640, 720));
    pump(300);
    EXPECT_TRUE(ui->canvas()->on_screen());
    EXPECT_GT(frames_in(400), 5);
  }
  ASSERT_TRUE(wait_until([&] { return ui->canvas()->on_screen(); }));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto whole = cover(QRect(0, 0, 1280, 720));
    ASSERT_TRUE(wait_until([&] { return !ui->canvas()->on_screen(); })) << "the X server told the window it is covered";
    pump(100);  // a frame already scheduled may still come
    EXPECT_EQ(frames_in(600), 0);
    whole.reset();
    ASSERT_TRUE(wait_until([&] { return ui->canvas()->on_screen(); })) << "uncovered, the window paints again";
    EXPECT_GT(frames_in(400), 5);
  }
}

}  // namespace
}  // namespace ostrel::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ostrel::testing::XvfbServer server("1280x720x24");
  ::setenv("DISPLAY", server.display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  int status = 0;
  {
    QApplication app(argc, argv);
    status = RUN_ALL_TESTS();
  }
  return status;
}
