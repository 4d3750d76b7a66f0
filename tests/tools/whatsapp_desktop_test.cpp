// send_now on Linux against a real X server: an Xvfb the test starts, a focused window of the
// test's own standing in for the WhatsApp window, fake xdg-mime and xdg-open on PATH, and the
// program's own input automation facility. The message is sent when Return reaches the window.
#include <poll.h>

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "contact_book_fixture.h"
#include "fakes/recorded_commands.h"
#include "tools/whatsapp.h"
#include "xvfb_server.h"

// Last: Xlib's macros (None, Bool, Status) would break the C++ headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::ContactBookTest;
using testing::RecordedCommands;
using testing::ScopedEnv;
using testing::XvfbServer;

// A mapped, focused window that reports the keys pressed in it.
class FocusedWindow {
 public:
  explicit FocusedWindow(const std::string& display_name) {
    display_ = XOpenDisplay(display_name.c_str());
    if (display_ == nullptr) throw std::runtime_error("cannot open " + display_name);
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 320, 240, 0, 0, 0);
    XSelectInput(display_, window_, KeyPressMask | StructureNotifyMask);
    XMapWindow(display_, window_);
    for (XEvent event;;) {
      XNextEvent(display_, &event);
      if (event.type == MapNotify) break;
    }
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  ~FocusedWindow() { XCloseDisplay(display_); }
  FocusedWindow(const FocusedWindow&) = delete;
  FocusedWindow& operator=(const FocusedWindow&) = delete;

  // The symbol of the next key pressed in the window, or nothing after the time-out.
  std::optional<KeySym> next_key(std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
        if (event.type == KeyPress) return XLookupKeysym(&event.xkey, 0);
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd wait{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&wait, 1, static_cast<int>(left.count()));
    }
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

class WhatsAppOnX11 : public ContactBookTest {
 protected:
  WhatsAppOnX11()
      : commands_(dir_.path() / "fake"),
        // Xvfb is found on the real PATH; the road's programs only among the fakes.
        path_("PATH", commands_.bin().string()),
        platform_("OSTREL_PLATFORM", "Linux"),
        display_("DISPLAY", xvfb_.display()),
        wayland_("WAYLAND_DISPLAY", std::nullopt),
        session_("XDG_SESSION_TYPE", std::nullopt),
        window_(xvfb_.display()) {
    commands_.add("xdg-mime", "echo whatsapp-desktop.desktop");
    commands_.add("xdg-open");
    std::string hint;
    facility_ = open_input_automation(load_error_, hint);
  }

  void SetUp() override { ASSERT_NE(facility_, nullptr) << load_error_; }

  RecordedCommands commands_;
  XvfbServer xvfb_;
  ScopedEnv path_;
  ScopedEnv platform_;
  ScopedEnv display_;
  ScopedEnv wayland_;
  ScopedEnv session_;
  FocusedWindow window_;
  std::string load_error_;
  // The program's facility for this display, ended before the X server (the shared one would
  // outlive it).
  std::unique_ptr<InputAutomation> facility_;
};

TEST_F(WhatsAppOnX11, SendNowPressesReturnInTheFocusedWindowAfterThePause) {
  WhatsAppHooks hooks = default_whatsapp_hooks();
  hooks.load_automation = [this] { return AutomationLoad{facility_.get(), "", ""}; };
  std::optional<std::chrono::milliseconds> paused;
  hooks.pause = [&](std::chrono::milliseconds wait) { paused = wait; };

  EXPECT_EQ(send_whatsapp_message("Selam", "05551112233", "", true, "auto", hooks).text,
            "WhatsApp Desktop üzerinden +905551112233 kişisine mesaj gönderildi.");
  EXPECT_EQ(paused, std::chrono::milliseconds(2400));
  EXPECT_EQ(commands_.argvs().back(),
            (std::vector<std::string>{"xdg-open", "whatsapp://send?phone=905551112233&text=Selam"}));
  EXPECT_EQ(window_.next_key(), std::optional<KeySym>(XK_Return));
}

}  // namespace
}  // namespace ostrel
