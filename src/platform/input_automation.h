#pragma once
// Driving the desktop's pointer and keyboard: the system's input automation facility, loaded on
// first use (Linux: XTest through libX11/libXtst opened at run time; macOS: Quartz events;
// Windows: SendInput). The program starts and runs without it; a missing facility is reported
// with its loading error.
//
// Every action returns an ActionResult: done, or the reason it failed. With the fail-safe on,
// an action refuses to start while the pointer rests in a corner of the screen; the user moves
// the pointer there to stop a script that has gone wrong.
//
// Threads: a facility serialises its own calls, so any thread may use it; one action runs at a
// time.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct ActionResult {
  std::string error;  // empty: the action was done
  bool ok() const { return error.empty(); }
};

// Key names, case-insensitive: enter (return), tab, esc (escape), space, backspace, delete
// (del), insert, up, down, left, right, home, end, pageup, pagedown, f1 to f12, ctrl (control),
// alt, shift, cmd (command, win, super, meta), capslock, and any single character ("a", "7",
// "ş", "+").
// The window that has the keyboard: its program (X11: WM_CLASS as "instance.Class"; macOS
// and Windows: the program's name) and its title, as the system gives them.
struct ActiveWindow {
  std::string program;
  std::string title;
};

class InputAutomation {
 public:
  virtual ~InputAutomation() = default;

  // The window keystrokes go to now, or nothing when the system does not say (X11: the window
  // named by _NET_ACTIVE_WINDOW, else the top-level window holding the input focus).
  virtual std::optional<ActiveWindow> active_window() { return std::nullopt; }

  virtual void set_fail_safe(bool on) = 0;
  virtual ActionResult click_at(int x, int y) = 0;  // moves there, then a left click
  virtual ActionResult click() = 0;                 // a left click where the pointer is
  virtual ActionResult move_to(int x, int y) = 0;
  // Types the UTF-8 text character by character, `interval` after each keystroke.
  virtual ActionResult type_text(std::string_view text, std::chrono::milliseconds interval) = 0;
  virtual ActionResult press_key(std::string_view key) = 0;  // press and release one named key
  // Presses the named keys in order, then releases them in reverse order (ctrl+shift+t).
  virtual ActionResult hotkey(const std::vector<std::string>& keys) = 0;
};

struct AutomationLoad {
  InputAutomation* facility = nullptr;  // owned by the loader; lives until the program ends
  std::string error;                    // why it could not be loaded, when facility is null
  std::string install_hint;             // how the user makes it available, when facility is null
};

// The facility of this system, loaded on the first call that succeeds (a failed load is tried
// again on the next call, so installing the library later helps without a restart).
// Any thread may call.
AutomationLoad input_automation();

// A new facility, not shared, for the display the environment names now (DISPLAY on X11).
// Tests use it against an X server of their own. Null with `error` and `install_hint` set when
// it cannot be loaded.
std::unique_ptr<InputAutomation> open_input_automation(std::string& error, std::string& install_hint);

}  // namespace ostrel
