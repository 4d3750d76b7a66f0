// The real X11 input automation against a window of the test's own on an Xvfb the test starts:
// clicks land where asked, typed text (Turkish letters included) arrives as those characters,
// combinations arrive with their modifiers, and the corner fail-safe stops a script.
#include <poll.h>

#include <clocale>
#include <optional>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "platform/input_automation.h"
#include "platform/process.h"
#include "tool_test_support.h"
#include "tools/input_control.h"
#include "xvfb_server.h"

// Last: Xlib's macros (None, Bool, Status) would break the C++ headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;
using testing::XvfbServer;

struct Click {
  int x, y;
};
struct Key {
  KeySym symbol;     // the key's plain symbol
  unsigned state;    // modifiers held
  std::string text;  // what the input method makes of it
};
struct Moved {
  int x, y;
};
using Received = std::variant<Click, Key, Moved>;

// A window covering the whole screen, focused, reading its events through an input context so
// that key presses become UTF-8 text the way applications receive it.
class TestWindow {
 public:
  explicit TestWindow(const std::string& display_name) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    XSetLocaleModifiers("@im=none");
    // The window reads the core keyboard map, which Xlib reloads whole on every change notice.
    // Xlib's own XKB cache is refreshed piecewise and misses keys lent while a batch of events
    // waits unread; toolkits reload the whole map on the notice, as the core path does here.
    XkbIgnoreExtension(True);
    display_ = XOpenDisplay(display_name.c_str());
    if (display_ == nullptr) throw std::runtime_error("cannot open " + display_name);
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, DisplayWidth(display_, screen),
                                  DisplayHeight(display_, screen), 0, 0, 0);
    XSelectInput(display_, window_, ButtonPressMask | KeyPressMask | StructureNotifyMask);
    XMapWindow(display_, window_);
    for (XEvent event;;) {
      XNextEvent(display_, &event);
      if (event.type == MapNotify) break;
    }
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    input_method_ = XOpenIM(display_, nullptr, nullptr, nullptr);
    if (input_method_ != nullptr)
      input_context_ = XCreateIC(input_method_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                                 window_, XNFocusWindow, window_, nullptr);
    XSync(display_, False);
  }
  ~TestWindow() {
    if (input_context_ != nullptr) XDestroyIC(input_context_);
    if (input_method_ != nullptr) XCloseIM(input_method_);
    XCloseDisplay(display_);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  bool has_input_context() const { return input_context_ != nullptr; }

  // From now on pointer movements are received too.
  void watch_motion() {
    XSelectInput(display_, window_, ButtonPressMask | KeyPressMask | StructureNotifyMask | PointerMotionMask);
    XSync(display_, False);
  }
  // What the user does: moves the pointer (the server orders it among the other events).
  void warp_pointer(int x, int y) {
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
    XSync(display_, False);
  }

  // The next click or key press, or nothing after the time-out.
  std::optional<Received> next(std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MappingNotify) {
          // The automation lends keys for characters the map lacks; applications follow it.
          XRefreshKeyboardMapping(&event.xmapping);
          continue;
        }
        if (XFilterEvent(&event, None)) continue;
        if (event.type == ButtonPress) return Click{event.xbutton.x_root, event.xbutton.y_root};
        if (event.type == KeyPress) return key_of(event.xkey);
        if (event.type == MotionNotify) return Moved{event.xmotion.x_root, event.xmotion.y_root};
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd wait{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&wait, 1, static_cast<int>(left.count()));
    }
  }

  // Key presses until the next click: the text they typed and the click that ended them.
  std::pair<std::string, std::optional<Click>> text_until_click() {
    std::string text;
    for (;;) {
      std::optional<Received> event = next();
      if (!event) return {text, std::nullopt};
      if (auto* click = std::get_if<Click>(&*event)) return {text, *click};
      text += std::get<Key>(*event).text;
    }
  }

 private:
  Key key_of(XKeyEvent& event) {
    char buffer[64];
    KeySym symbol = NoSymbol;
    Status status = 0;
    int length = input_context_ != nullptr
                     ? Xutf8LookupString(input_context_, &event, buffer, sizeof buffer, &symbol, &status)
                     : XLookupString(&event, buffer, sizeof buffer, &symbol, nullptr);
    return Key{XLookupKeysym(&event, 0), event.state, std::string(buffer, static_cast<size_t>(std::max(length, 0)))};
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  XIM input_method_ = nullptr;
  XIC input_context_ = nullptr;
};

class DesktopInput : public ::testing::Test {
 protected:
  DesktopInput()
      : display_("DISPLAY", xvfb_.display()), wayland_("WAYLAND_DISPLAY", std::nullopt), window_(xvfb_.display()) {
    std::string hint;
    facility_ = open_input_automation(load_error_, hint);
  }

  void SetUp() override {
    ASSERT_NE(facility_, nullptr) << load_error_;
    ASSERT_TRUE(window_.has_input_context());
  }

  InputControlHooks hooks() {
    InputControlHooks hooks;
    hooks.load_facility = [this] { return AutomationLoad{facility_.get(), "", ""}; };
    return hooks;
  }

  XvfbServer xvfb_;
  ScopedEnv display_;
  ScopedEnv wayland_;
  TestWindow window_;
  std::string load_error_;
  std::unique_ptr<InputAutomation> facility_;
};

TEST_F(DesktopInput, ClicksLandWhereAsked) {
  ASSERT_TRUE(facility_->click_at(100, 200).ok());
  ASSERT_TRUE(facility_->move_to(321, 123).ok());
  ASSERT_TRUE(facility_->click().ok());
  for (const auto& [x, y] : {std::pair{100, 200}, std::pair{321, 123}}) {
    std::optional<Received> event = window_.next();
    ASSERT_TRUE(event.has_value());
    const Click* click = std::get_if<Click>(&*event);
    ASSERT_NE(click, nullptr);
    EXPECT_EQ(click->x, x);
    EXPECT_EQ(click->y, y);
  }
}

TEST_F(DesktopInput, TypedTextArrivesAsThoseCharacters) {
  for (const char* text : {"Merhaba şğüöçıİ", "ŞĞÜÖÇ 123 ?!+ €", "Hello, World"}) {
    ASSERT_TRUE(facility_->type_text(text, 0ms).ok()) << text;
    ASSERT_TRUE(facility_->click_at(50, 50).ok());
    auto [typed, click] = window_.text_until_click();
    EXPECT_EQ(typed, text);
    EXPECT_TRUE(click.has_value());
  }
}

TEST_F(DesktopInput, NamedKeysAndCombinations) {
  ASSERT_TRUE(facility_->hotkey({"ctrl", "a"}).ok());
  ASSERT_TRUE(facility_->press_key("enter").ok());
  ASSERT_TRUE(facility_->press_key("F5").ok());
  ASSERT_TRUE(facility_->press_key("ş").ok());
  std::vector<Key> keys;
  while (keys.size() < 5) {
    std::optional<Received> event = window_.next();
    ASSERT_TRUE(event.has_value()) << "after " << keys.size() << " keys";
    keys.push_back(std::get<Key>(*event));
  }
  EXPECT_EQ(keys[0].symbol, static_cast<KeySym>(XK_Control_L));
  EXPECT_EQ(keys[1].symbol, static_cast<KeySym>(XK_a));
  EXPECT_TRUE(keys[1].state & ControlMask) << "a arrived without Control";
  EXPECT_EQ(keys[2].symbol, static_cast<KeySym>(XK_Return));
  EXPECT_FALSE(keys[2].state & ControlMask) << "Control was not released";
  EXPECT_EQ(keys[3].symbol, static_cast<KeySym>(XK_F5));
  EXPECT_EQ(keys[4].text, "ş");
  EXPECT_FALSE(facility_->press_key("nosuchkey").ok());
}

TEST_F(DesktopInput, ThePointerInACornerStopsAScript) {
  ASSERT_TRUE(facility_->move_to(0, 0).ok());
  const std::string answer = control_input("click 300 300; type x", hooks()).text;
  EXPECT_EQ(answer.rfind("Automation error: fail-safe triggered", 0), 0u) << answer;
  // Neither the click nor the text reached the window: the first event is the one sent next.
  facility_->set_fail_safe(false);
  ASSERT_TRUE(facility_->click_at(20, 30).ok());
  auto [typed, click] = window_.text_until_click();
  EXPECT_EQ(typed, "");
  ASSERT_TRUE(click.has_value());
  EXPECT_EQ(click->x, 20);
  EXPECT_EQ(click->y, 30);
}

// The pointer moved into a corner while a long text is typed: at most one more key arrives.
TEST_F(DesktopInput, ACornerStopsALongTextWithinOneKey) {
  window_.watch_motion();
  ASSERT_TRUE(facility_->move_to(400, 300).ok());
  std::string answer;
  std::thread typist([&] { answer = control_input("type " + std::string(300, 'a'), hooks()).text; });
  std::size_t before = 0;
  while (before < 20) {
    std::optional<Received> event = window_.next();
    ASSERT_TRUE(event.has_value()) << "after " << before << " keys";
    if (std::holds_alternative<Key>(*event)) ++before;
  }
  window_.warp_pointer(0, 0);
  typist.join();
  // The events in the server's order: the keys typed until the pointer reached the corner, then
  // what came after it.
  bool cornered = false;
  std::size_t after = 0;
  while (std::optional<Received> event = window_.next(500ms)) {
    if (const Moved* moved = std::get_if<Moved>(&*event); moved && moved->x == 0 && moved->y == 0) cornered = true;
    if (std::holds_alternative<Key>(*event)) (cornered ? after : before) += 1;
  }
  EXPECT_TRUE(cornered);
  EXPECT_LE(after, 1u) << "keys typed after the pointer reached the corner";
  EXPECT_LT(before, 300u);
  EXPECT_EQ(answer.rfind("Automation error: fail-safe triggered", 0), 0u) << answer;
}

TEST_F(DesktopInput, TheProgramsToolMovesClicksAndTypes) {
  TempDir data;
  ScopedEnv appdata("APPDATA", data.path().string());
  ProcessOptions options;
  options.timeout = 60s;
  ProcessResult result = run_process(
      {OSTREL_BINARY, "call-tool", "control_input", R"({"actions": "move 100 100; click; type Merhaba; click 5 6"})"},
      options);
  ASSERT_TRUE(result.ok()) << result.error << result.err;
  EXPECT_EQ(result.out, "OK\n");
  std::optional<Received> first = window_.next();
  ASSERT_TRUE(first.has_value());
  ASSERT_NE(std::get_if<Click>(&*first), nullptr);
  EXPECT_EQ(std::get<Click>(*first).x, 100);
  EXPECT_EQ(std::get<Click>(*first).y, 100);
  auto [typed, click] = window_.text_until_click();
  EXPECT_EQ(typed, "Merhaba");
  ASSERT_TRUE(click.has_value());
  EXPECT_EQ(click->x, 5);
}

TEST(DesktopInputUnavailable, SaysWhyAndHowToInstall) {
  struct Case {
    std::optional<std::string> display;
    std::optional<std::string> wayland;
    const char* error_part;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "DISPLAY is not set"},
      {std::nullopt, "wayland-0", "Wayland session without an X server"},
      {":987654", std::nullopt, "cannot open X display :987654"},
  };
  for (const Case& c : cases) {
    ScopedEnv display("DISPLAY", c.display);
    ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    std::string error, hint;
    EXPECT_EQ(open_input_automation(error, hint), nullptr);
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    EXPECT_NE(hint.find("sudo apt install libxtst6"), std::string::npos) << hint;
  }
}

}  // namespace
}  // namespace ostrel
