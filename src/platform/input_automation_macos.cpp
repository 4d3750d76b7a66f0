// Input automation on macOS through Quartz events posted at the HID level. Posting needs the
// Accessibility permission; without it the facility does not load and says where to grant it.
#include "platform/input_automation.h"

#include <ApplicationServices/ApplicationServices.h>
#include <Carbon/Carbon.h>

#include <mutex>
#include <optional>
#include <thread>

#include "platform/input_automation_backend.h"
#include "platform/input_keys.h"

namespace ostrel {

namespace {

constexpr const char* PERMISSION_HINT =
    "İcazə vermək üçün: Sistem Ayarları → Məxfilik və Təhlükəsizlik → Əlçatanlıq, bu proqramı siyahıya əlavə et";

// Key codes name physical positions, not characters. A new NamedKey needs a case here, since
// press_key uses the result without testing it.
std::optional<CGKeyCode> virtual_key_for_named(NamedKey key) {
  switch (key) {
    case NamedKey::enter: return kVK_Return;
    case NamedKey::tab: return kVK_Tab;
    case NamedKey::escape: return kVK_Escape;
    case NamedKey::space: return kVK_Space;
    // kVK_Delete is the key that erases backwards; erasing forwards has a code of its own.
    case NamedKey::backspace: return kVK_Delete;
    case NamedKey::delete_forward: return kVK_ForwardDelete;
    // Mac keyboards have no Insert key; Help sits in its place.
    case NamedKey::insert: return kVK_Help;
    case NamedKey::up: return kVK_UpArrow;
    case NamedKey::down: return kVK_DownArrow;
    case NamedKey::left: return kVK_LeftArrow;
    case NamedKey::right: return kVK_RightArrow;
    case NamedKey::home: return kVK_Home;
    case NamedKey::end: return kVK_End;
    case NamedKey::page_up: return kVK_PageUp;
    case NamedKey::page_down: return kVK_PageDown;
    case NamedKey::f1: return kVK_F1;
    case NamedKey::f2: return kVK_F2;
    case NamedKey::f3: return kVK_F3;
    case NamedKey::f4: return kVK_F4;
    case NamedKey::f5: return kVK_F5;
    case NamedKey::f6: return kVK_F6;
    case NamedKey::f7: return kVK_F7;
    case NamedKey::f8: return kVK_F8;
    case NamedKey::f9: return kVK_F9;
    case NamedKey::f10: return kVK_F10;
    case NamedKey::f11: return kVK_F11;
    case NamedKey::f12: return kVK_F12;
    case NamedKey::ctrl: return kVK_Control;
    case NamedKey::alt: return kVK_Option;
    case NamedKey::shift: return kVK_Shift;
    case NamedKey::command: return kVK_Command;
    case NamedKey::caps_lock: return kVK_CapsLock;
  }
  return std::nullopt;
}

// Keys of the US layout's positions, which shortcuts (cmd+c) name on every layout.
std::optional<CGKeyCode> virtual_key_for_character(char32_t c) {
  // "C" and "c" are the same key. Shift is not added for the capital, so a combination that needs
  // it must name it.
  if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
  switch (c) {
    case U'a': return kVK_ANSI_A;
    case U'b': return kVK_ANSI_B;
    case U'c': return kVK_ANSI_C;
    case U'd': return kVK_ANSI_D;
    case U'e': return kVK_ANSI_E;
    case U'f': return kVK_ANSI_F;
    case U'g': return kVK_ANSI_G;
    case U'h': return kVK_ANSI_H;
    case U'i': return kVK_ANSI_I;
    case U'j': return kVK_ANSI_J;
    case U'k': return kVK_ANSI_K;
    case U'l': return kVK_ANSI_L;
    case U'm': return kVK_ANSI_M;
    case U'n': return kVK_ANSI_N;
    case U'o': return kVK_ANSI_O;
    case U'p': return kVK_ANSI_P;
    case U'q': return kVK_ANSI_Q;
    case U'r': return kVK_ANSI_R;
    case U's': return kVK_ANSI_S;
    case U't': return kVK_ANSI_T;
    case U'u': return kVK_ANSI_U;
    case U'v': return kVK_ANSI_V;
    case U'w': return kVK_ANSI_W;
    case U'x': return kVK_ANSI_X;
    case U'y': return kVK_ANSI_Y;
    case U'z': return kVK_ANSI_Z;
    case U'0': return kVK_ANSI_0;
    case U'1': return kVK_ANSI_1;
    case U'2': return kVK_ANSI_2;
    case U'3': return kVK_ANSI_3;
    case U'4': return kVK_ANSI_4;
    case U'5': return kVK_ANSI_5;
    case U'6': return kVK_ANSI_6;
    case U'7': return kVK_ANSI_7;
    case U'8': return kVK_ANSI_8;
    case U'9': return kVK_ANSI_9;
    case U'-': return kVK_ANSI_Minus;
    case U'=': return kVK_ANSI_Equal;
    case U'[': return kVK_ANSI_LeftBracket;
    case U']': return kVK_ANSI_RightBracket;
    case U';': return kVK_ANSI_Semicolon;
    case U'\'': return kVK_ANSI_Quote;
    case U',': return kVK_ANSI_Comma;
    case U'.': return kVK_ANSI_Period;
    case U'/': return kVK_ANSI_Slash;
    case U'\\': return kVK_ANSI_Backslash;
    case U'`': return kVK_ANSI_Grave;
    case U' ': return kVK_Space;
    case U'\n': return kVK_Return;
    case U'\t': return kVK_Tab;
    // A character without a US position, such as "ş", has no code; hotkey turns this into an
    // error.
    default: return std::nullopt;
  }
}

// The modifier bit a held key adds to later events. Keys that are not held as modifiers, caps lock
// among them here, add nothing.
CGEventFlags flag_of(NamedKey key) {
  switch (key) {
    case NamedKey::ctrl: return kCGEventFlagMaskControl;
    case NamedKey::alt: return kCGEventFlagMaskAlternate;
    case NamedKey::shift: return kCGEventFlagMaskShift;
    case NamedKey::command: return kCGEventFlagMaskCommand;
    default: return 0;
  }
}

// One unit up to U+FFFF, otherwise a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper
// bits 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00.
std::u16string utf16_of(char32_t c) {
  if (c < 0x10000) return std::u16string(1, static_cast<char16_t>(c));
  c -= 0x10000;
  return {static_cast<char16_t>(0xD800 + (c >> 10)), static_cast<char16_t>(0xDC00 + (c & 0x3FF))};
}

// Posts pointer and key events for one action at a time. Key names and text are checked before run
// takes the lock, so bad input fails without posting a single event; run then applies the
// permission and corner checks that all actions share.
class QuartzAutomation final : public InputAutomation {
 public:
  void set_fail_safe(bool on) override {
    std::lock_guard lock(mutex_);
    fail_safe_ = on;
  }

  ActionResult click_at(int x, int y) override {
    return run([&] {
      CGPoint at = CGPointMake(x, y);
      // The pointer is moved first, so the press and release happen where it already rests.
      post_mouse(kCGEventMouseMoved, at);
      post_mouse(kCGEventLeftMouseDown, at);
      post_mouse(kCGEventLeftMouseUp, at);
      return ActionResult{};
    });
  }

  ActionResult click() override {
    return run([&] {
      // A mouse event carries its own position, so a click in place has to ask for the current
      // one.
      CGPoint at = pointer();
      post_mouse(kCGEventLeftMouseDown, at);
      post_mouse(kCGEventLeftMouseUp, at);
      return ActionResult{};
    });
  }

  ActionResult move_to(int x, int y) override {
    return run([&] {
      post_mouse(kCGEventMouseMoved, CGPointMake(x, y));
      return ActionResult{};
    });
  }

  ActionResult type_text(std::string_view text, std::chrono::milliseconds interval) override {
    // Decoded as a whole up front: text with a bad byte near its end is refused before its first
    // character is typed.
    std::optional<std::u32string> characters = decode_utf8(text);
    if (!characters) return {"text is not valid UTF-8"};
    return run([&] {
      // run has just checked the corner, so the first character skips the check. A later stop
      // returns the error but leaves the characters typed so far in place.
      bool first = true;
      for (char32_t c : *characters) {
        // The corner is looked at before every keystroke, so it stops a long text at once.
        if (!first) {
          if (ActionResult stop = corner_check(); !stop.ok()) return stop;
        }
        first = false;
        if (c == U'\n' || c == U'\r') {
          post_key(kVK_Return, true, 0);
          post_key(kVK_Return, false, 0);
        } else {
          post_unicode(c);
        }
        // The lock is held through these pauses: another action, or set_fail_safe, waits until the
        // whole text is done.
        if (interval.count() > 0) std::this_thread::sleep_for(interval);
      }
      return ActionResult{};
    });
  }

  ActionResult press_key(std::string_view key) override {
    std::optional<KeySpec> spec = parse_key_name(key);
    if (!spec) return {unknown_key_error(key)};
    return run([&] {
      if (spec->named) {
        CGKeyCode code = *virtual_key_for_named(*spec->named);
        post_key(code, true, 0);
        post_key(code, false, 0);
      } else {
        // A single character is sent as text, so "ş" works here although it has no key code for a
        // combination.
        post_unicode(spec->character);
      }
      return ActionResult{};
    });
  }

  // Turns all names into codes before pressing anything, so an unknown name in third place cannot
  // leave the first two keys held down. codes and flags run in parallel, one entry per key.
  ActionResult hotkey(const std::vector<std::string>& keys) override {
    std::vector<CGKeyCode> codes;
    std::vector<CGEventFlags> flags;
    for (const std::string& key : keys) {
      std::optional<KeySpec> spec = parse_key_name(key);
      if (!spec) return {unknown_key_error(key)};
      // Shortcuts are matched on keys with modifiers, so a character must have a key position
      // here; sending it as text, as press_key does, is no substitute.
      std::optional<CGKeyCode> code =
          spec->named ? virtual_key_for_named(*spec->named) : virtual_key_for_character(spec->character);
      if (!code) return {"no key for " + key + " in a combination"};
      codes.push_back(*code);
      flags.push_back(spec->named ? flag_of(*spec->named) : 0);
    }
    return run([&] {
      // Each event carries the modifiers held so far, as a real keyboard's events do.
      CGEventFlags held = 0;
      // For ctrl+shift+t the presses carry Control, then Control and Shift, then both again for t,
      // which adds no flag of its own.
      for (size_t i = 0; i < codes.size(); ++i) {
        held |= flags[i];
        post_key(codes[i], true, held);
      }
      // Releases in reverse, so t goes up while its modifiers still count as held. The index is
      // tested before it is lowered, which ends the unsigned loop at 0 and skips it for an empty
      // list.
      for (size_t i = codes.size(); i-- > 0;) {
        post_key(codes[i], false, held);
        held &= ~flags[i];
      }
      return ActionResult{};
    });
  }

 private:
  // The one way to post an action: lock, permission, corner, then the action itself. The mutex is
  // not recursive, so an action passed in must not call a public method of this class. The
  // permission is asked for again each time because the user can withdraw it while the program
  // runs.
  template <typename Action>
  ActionResult run(Action&& action) {
    std::lock_guard lock(mutex_);
    if (!AXIsProcessTrusted()) return {"the Accessibility permission was withdrawn from this program"};
    if (ActionResult stop = corner_check(); !stop.ok()) return stop;
    return action();
  }

  // With the fail-safe on: refused while the pointer rests in a corner. Called under the lock.
  ActionResult corner_check() const {
    if (!fail_safe_) return {};
    CGPoint at = pointer();
    // Only the main display is measured. Its origin is 0, 0 in global coordinates, so the
    // pointer's position can be compared with the width and height directly.
    CGRect screen = CGDisplayBounds(CGMainDisplayID());
    // Positions can be fractional; cutting them down gives the pixel: 1439.6 on a screen 1440 wide
    // is 1439, the last column.
    int x = static_cast<int>(at.x), y = static_cast<int>(at.y);
    if (pointer_in_corner(x, y, static_cast<int>(screen.size.width), static_cast<int>(screen.size.height)))
      return {fail_safe_error(x, y)};
    return {};
  }

  static CGPoint pointer() {
    // An event made without a source carries the current pointer position. Should that fail, 0, 0
    // is reported, which is itself a corner, so the fail-safe then refuses the action.
    CGEventRef probe = CGEventCreate(nullptr);
    CGPoint at = probe != nullptr ? CGEventGetLocation(probe) : CGPointMake(0, 0);
    if (probe != nullptr) CFRelease(probe);
    return at;
  }

  static void post_mouse(CGEventType type, CGPoint at) {
    // Create functions hand over ownership and posting does not take it, so the event is released
    // after the post.
    CGEventRef event = CGEventCreateMouseEvent(nullptr, type, at, kCGMouseButtonLeft);
    if (event == nullptr) return;
    CGEventPost(kCGHIDEventTap, event);
    CFRelease(event);
  }

  static void post_key(CGKeyCode code, bool down, CGEventFlags flags) {
    CGEventRef event = CGEventCreateKeyboardEvent(nullptr, code, down);
    if (event == nullptr) return;
    // With no flags the event keeps those the system gave it at creation; they are not cleared.
    if (flags != 0) CGEventSetFlags(event, flags);
    CGEventPost(kCGHIDEventTap, event);
    CFRelease(event);
  }

  // Any character, whatever the layout: the key event carries the text itself.
  static void post_unicode(char32_t c) {
    const std::u16string units = utf16_of(c);
    for (bool down : {true, false}) {
      // Key code 0 is only a placeholder, as the attached string decides what is typed. Press and
      // release both carry it.
      CGEventRef event = CGEventCreateKeyboardEvent(nullptr, 0, down);
      if (event == nullptr) return;
      // The length counts UTF-16 units, not characters: 2 for a surrogate pair.
      CGEventKeyboardSetUnicodeString(event, static_cast<UniCharCount>(units.size()),
                                      reinterpret_cast<const UniChar*>(units.data()));
      CGEventPost(kCGHIDEventTap, event);
      CFRelease(event);
    }
  }

  // Guards fail_safe_ and keeps the events of two actions from mixing.
  std::mutex mutex_;
  bool fail_safe_ = false;
};

}  // namespace

// Each call that succeeds makes a separate object with its own lock and with the fail-safe off.
// The permission is tested on every call, so a caller may try again after the user has granted it.
std::unique_ptr<InputAutomation> open_input_automation(std::string& error, std::string& install_hint) {
  if (!AXIsProcessTrusted()) {
    error = "the Accessibility permission is missing for this program";
    install_hint = PERMISSION_HINT;
    return nullptr;
  }
  error.clear();
  install_hint.clear();
  return std::make_unique<QuartzAutomation>();
}

}  // namespace ostrel
