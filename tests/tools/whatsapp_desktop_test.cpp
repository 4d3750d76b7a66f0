// send_now on Linux against a real X server: an Xvfb the test starts, focused windows of the
// test's own standing in for the WhatsApp window, a browser or a terminal, fake xdg-mime and
// xdg-open on PATH, and the program's own input automation facility. The message is sent when
// Return reaches the window; Return is never pressed into a window that is not WhatsApp.
#include <poll.h>

#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "contact_book_fixture.h"
#include "fakes/recorded_commands.h"
#include "tools/whatsapp.h"
#include "xvfb_server.h"

// Last: Xlib's macros (None, Bool, Status) would break the C++ headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::ContactBookTest;
using testing::RecordedCommands;
using testing::ScopedEnv;
using testing::XvfbServer;

// A mapped window with a class and title that reports the keys pressed in it; focused when made.
class FocusedWindow {
 public:
  FocusedWindow(const std::string& display_name, const std::string& instance, const std::string& klass,
                const std::string& title) {
    display_ = XOpenDisplay(display_name.c_str());
    if (display_ == nullptr) throw std::runtime_error("cannot open " + display_name);
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 320, 240, 0, 0, 0);
    XClassHint hint;
    hint.res_name = const_cast<char*>(instance.c_str());
    hint.res_class = const_cast<char*>(klass.c_str());
    XSetClassHint(display_, window_, &hint);
    XStoreName(display_, window_, title.c_str());
    XSelectInput(display_, window_, KeyPressMask | StructureNotifyMask);
    XMapWindow(display_, window_);
    for (XEvent event;;) {
      XNextEvent(display_, &event);
      if (event.type == MapNotify) break;
    }
    focus();
  }
  ~FocusedWindow() { XCloseDisplay(display_); }

  void focus() {
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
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
        session_("XDG_SESSION_TYPE", std::nullopt) {
    commands_.add("xdg-mime", "echo whatsapp-desktop.desktop");
    commands_.add("xdg-open");
    std::string hint;
    facility_ = open_input_automation(load_error_, hint);
  }

  void SetUp() override { ASSERT_NE(facility_, nullptr) << load_error_; }

  WhatsAppHooks hooks(std::chrono::milliseconds focus_wait) {
    WhatsAppHooks hooks = default_whatsapp_hooks();
    hooks.load_automation = [this] { return AutomationLoad{facility_.get(), "", ""}; };
    hooks.pause = [this](std::chrono::milliseconds wait) { paused_ = wait; };
    hooks.focus_wait = focus_wait;
    return hooks;
  }
  std::unique_ptr<FocusedWindow> window(const std::string& instance, const std::string& klass,
                                        const std::string& title) {
    return std::make_unique<FocusedWindow>(xvfb_.display(), instance, klass, title);
  }

  RecordedCommands commands_;
  XvfbServer xvfb_;
  ScopedEnv path_;
  ScopedEnv platform_;
  ScopedEnv display_;
  ScopedEnv wayland_;
  ScopedEnv session_;
  std::string load_error_;
  std::optional<std::chrono::milliseconds> paused_;
  // The program's facility for this display, ended before the X server (the shared one would
  // outlive it).
  std::unique_ptr<InputAutomation> facility_;
};

TEST_F(WhatsAppOnX11, SendNowPressesReturnInTheWhatsAppWindowAfterThePause) {
  auto whatsapp = window("whatsapp-desktop", "WhatsApp", "WhatsApp");
  EXPECT_EQ(send_whatsapp_message("Selam", "05551112233", "", true, "auto", hooks(8s)).text,
            "WhatsApp Desktop üzerinden +905551112233 kişisine mesaj gönderildi.");
  EXPECT_EQ(paused_, std::chrono::milliseconds(2400));
  EXPECT_EQ(commands_.argvs().back(),
            (std::vector<std::string>{"xdg-open", "whatsapp://send?phone=905551112233&text=Selam"}));
  EXPECT_EQ(whatsapp->next_key(), std::optional<KeySym>(XK_Return));
}

// A terminal holding a typed command has the keyboard and no WhatsApp window comes up (a
// handler that opened nothing): Return is not pressed, and the answer says the message waits.
TEST_F(WhatsAppOnX11, ReturnIsNeverPressedIntoAWindowThatIsNotWhatsApp) {
  struct Case {
    const char* what;
    std::string instance, klass, title;
    std::string target;
    std::string answer;
  };
  const std::string desktop_waits =
      "WhatsApp Desktop içinde +905551112233 için mesaj yazıldı ama gönderilmedi: WhatsApp penceresi öne gelmedi. "
      "Göndermek için WhatsApp'ta Enter'a basın.";
  const std::string web_waits =
      "WhatsApp Web üzerinde +905551112233 için mesaj yazıldı ama gönderilmedi: WhatsApp penceresi öne gelmedi. "
      "Göndermek için tarayıcıda Enter'a basın.";
  const Case cases[] = {
      {"a terminal", "xterm", "XTerm", "user@host: ~", "auto", desktop_waits},
      {"a terminal titled WhatsApp", "xterm", "XTerm", "WhatsApp", "auto", desktop_waits},
      {"a browser on another page", "Navigator", "firefox", "Haberler — Mozilla Firefox", "web", web_waits},
      {"a window without a class", "", "", "", "web", web_waits},
  };
  for (const Case& c : cases) {
    auto other = window(c.instance, c.klass, c.title);
    const auto started = std::chrono::steady_clock::now();
    const ToolResult result = send_whatsapp_message("Selam", "05551112233", "", true, c.target, hooks(300ms));
    EXPECT_EQ(result.text, c.answer) << c.what;
    EXPECT_TRUE(result.is(ToolOutcome::asked)) << c.what;                    // nothing sent: the user is to send it
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms) << c.what;  // it waited for WhatsApp
    EXPECT_EQ(other->next_key(500ms), std::nullopt) << c.what << ": a key reached the window";
  }
}

TEST_F(WhatsAppOnX11, ABrowserWindowTitledWhatsAppGetsReturn) {
  auto browser = window("Navigator", "firefox", "(2) WhatsApp — Mozilla Firefox");
  EXPECT_EQ(send_whatsapp_message("Selam", "05551112233", "", true, "web", hooks(8s)).text,
            "WhatsApp Web üzerinden +905551112233 kişisine mesaj gönderildi.");
  EXPECT_EQ(browser->next_key(), std::optional<KeySym>(XK_Return));
}

// WhatsApp comes to the front a moment after the chat was asked for: it is waited for.
TEST_F(WhatsAppOnX11, AWhatsAppWindowThatComesUpLaterIsWaitedFor) {
  auto whatsapp = window("whatsapp-desktop", "WhatsApp", "WhatsApp");
  auto terminal = window("xterm", "XTerm", "bash");  // has the focus now
  std::thread raise([&] {
    std::this_thread::sleep_for(400ms);
    whatsapp->focus();
  });
  const std::string answer = send_whatsapp_message("Selam", "05551112233", "", true, "auto", hooks(8s)).text;
  raise.join();
  EXPECT_EQ(answer, "WhatsApp Desktop üzerinden +905551112233 kişisine mesaj gönderildi.");
  EXPECT_EQ(whatsapp->next_key(), std::optional<KeySym>(XK_Return));
  EXPECT_EQ(terminal->next_key(200ms), std::nullopt);
}

}  // namespace
}  // namespace ostrel
