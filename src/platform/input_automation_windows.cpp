// Input automation on Windows through SendInput; text is typed as Unicode key events, so every
// character arrives whatever the keyboard layout.
#include "platform/input_automation.h"

#include <windows.h>

#include <mutex>
#include <optional>
#include <thread>

#include "platform/input_automation_backend.h"
#include "platform/input_keys.h"

namespace ostrel {

namespace {

// Turns pointer, text and key requests into INPUT records and hands them to SendInput. Named keys
// become VirtualKey values and typed characters become UTF-16 units; small builders make the press
// and release records from them, and send reports a short count as an error. Text and key names
// are parsed before the lock is taken. After that, run holds the mutex, looks at the pointer's
// corner and performs the action, so actions on one object never interleave.
struct VirtualKey {
  WORD code = 0;
  bool extended = false;  // keys of the navigation block need the extended flag
};

VirtualKey virtual_key_for_named(NamedKey key) {
  switch (key) {
    case NamedKey::enter: return {VK_RETURN};
    case NamedKey::tab: return {VK_TAB};
    case NamedKey::escape: return {VK_ESCAPE};
    case NamedKey::space: return {VK_SPACE};
    case NamedKey::backspace: return {VK_BACK};
    case NamedKey::delete_forward: return {VK_DELETE, true};
    case NamedKey::insert: return {VK_INSERT, true};
    case NamedKey::up: return {VK_UP, true};
    case NamedKey::down: return {VK_DOWN, true};
    case NamedKey::left: return {VK_LEFT, true};
    case NamedKey::right: return {VK_RIGHT, true};
    case NamedKey::home: return {VK_HOME, true};
    case NamedKey::end: return {VK_END, true};
    case NamedKey::page_up: return {VK_PRIOR, true};
    case NamedKey::page_down: return {VK_NEXT, true};
    case NamedKey::ctrl: return {VK_CONTROL};
    case NamedKey::alt: return {VK_MENU};
    case NamedKey::shift: return {VK_SHIFT};
    case NamedKey::command: return {VK_LWIN, true};
    case NamedKey::caps_lock: return {VK_CAPITAL};
    default: break;
  }
  // Function keys are found by offset, so f1 and its followers must stay consecutive in NamedKey:
  // four places after f1 gives VK_F1 + 4, which is VK_F5. Any other key added to the enum needs
  // its own case above, or it lands in this arithmetic.
  return {static_cast<WORD>(VK_F1 + (static_cast<int>(key) - static_cast<int>(NamedKey::f1)))};
}

INPUT key_input(VirtualKey key, bool down) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key.code;
  // The extended flag goes on both press and release; without it Windows takes an arrow or Home
  // for its numeric keypad twin.
  input.ki.dwFlags = (down ? 0 : KEYEVENTF_KEYUP) | (key.extended ? KEYEVENTF_EXTENDEDKEY : 0);
  return input;
}

INPUT unicode_input(wchar_t unit, bool down) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  // With KEYEVENTF_UNICODE the UTF-16 unit travels in wScan, and wVk must stay 0.
  input.ki.wScan = unit;
  input.ki.dwFlags = KEYEVENTF_UNICODE | (down ? 0 : KEYEVENTF_KEYUP);
  return input;
}

INPUT mouse_input(DWORD flags) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  // No movement flag or coordinates are set, so a button event acts wherever the pointer is.
  input.mi.dwFlags = flags;
  return input;
}

std::wstring utf16_of(char32_t c) {
  if (c < 0x10000) return std::wstring(1, static_cast<wchar_t>(c));
  // Beyond 0xFFFF a surrogate pair is needed: U+1F600 leaves 0xF600, whose upper bits 0x3D give
  // 0xD83D and lower ten bits 0x200 give 0xDE00.
  c -= 0x10000;
  return {static_cast<wchar_t>(0xD800 + (c >> 10)), static_cast<wchar_t>(0xDC00 + (c & 0x3FF))};
}

// SendInput inserts nothing when the input is blocked (a window of a more privileged program
// has the focus, or the desktop is locked).
ActionResult send(std::vector<INPUT> inputs) {
  // An empty key list given to hotkey ends here as a success.
  if (inputs.empty()) return {};
  UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  // A partial count fails too, but events already inserted are not taken back.
  if (sent != inputs.size()) return {"SendInput was blocked (error " + std::to_string(GetLastError()) + ")"};
  return {};
}

std::vector<INPUT> unicode_tap(char32_t c) {
  std::vector<INPUT> inputs;
  const std::wstring units = utf16_of(c);
  // All presses come before the releases, so the two halves of a surrogate pair arrive as adjacent
  // presses.
  for (wchar_t unit : units) inputs.push_back(unicode_input(unit, true));
  for (wchar_t unit : units) inputs.push_back(unicode_input(unit, false));
  return inputs;
}

class SendInputAutomation final : public InputAutomation {
 public:
  void set_fail_safe(bool on) override {
    std::lock_guard lock(mutex_);
    fail_safe_ = on;
  }

  ActionResult click_at(int x, int y) override {
    return run([&] {
      // The corner check in run has already passed, so it judged the pointer's old position, not
      // the target. If the move fails, no click is sent.
      if (!SetCursorPos(x, y))
        return ActionResult{"cannot move the pointer (error " + std::to_string(GetLastError()) + ")"};
      return send({mouse_input(MOUSEEVENTF_LEFTDOWN), mouse_input(MOUSEEVENTF_LEFTUP)});
    });
  }

  ActionResult click() override {
    return run([&] { return send({mouse_input(MOUSEEVENTF_LEFTDOWN), mouse_input(MOUSEEVENTF_LEFTUP)}); });
  }

  ActionResult move_to(int x, int y) override {
    return run([&] {
      if (!SetCursorPos(x, y))
        return ActionResult{"cannot move the pointer (error " + std::to_string(GetLastError()) + ")"};
      return ActionResult{};
    });
  }

  ActionResult type_text(std::string_view text, std::chrono::milliseconds interval) override {
    std::optional<std::u32string> characters = decode_utf8(text);
    if (!characters) return {"text is not valid UTF-8"};
    return run([&] {
      bool first = true;
      for (char32_t c : *characters) {
        // The corner is looked at before every keystroke, so it stops a long text at once.
        if (!first) {
          // The first character is skipped because run has just checked.
          if (ActionResult stop = corner_check(); !stop.ok()) return stop;
        }
        first = false;
        ActionResult sent = c == U'\n' || c == U'\r'
                                ? send({key_input({VK_RETURN}, true), key_input({VK_RETURN}, false)})
                                : send(unicode_tap(c));
        if (!sent.ok()) return sent;
        // The pause also follows the last character, so three characters at 50 ms wait 150 ms in
        // all, with the mutex held throughout.
        if (interval.count() > 0) std::this_thread::sleep_for(interval);
      }
      return ActionResult{};
    });
  }

  ActionResult press_key(std::string_view key) override {
    std::optional<KeySpec> spec = parse_key_name(key);
    if (!spec) return {unknown_key_error(key)};
    return run([&] {
      if (!spec->named) return send(unicode_tap(spec->character));
      VirtualKey code = virtual_key_for_named(*spec->named);
      return send({key_input(code, true), key_input(code, false)});
    });
  }

  ActionResult hotkey(const std::vector<std::string>& keys) override {
    std::vector<VirtualKey> codes;
    for (const std::string& key : keys) {
      std::optional<KeySpec> spec = parse_key_name(key);
      // Every name is resolved before the first event, so a bad one leaves no key pressed.
      if (!spec) return {unknown_key_error(key)};
      if (spec->named) {
        codes.push_back(virtual_key_for_named(*spec->named));
        continue;
      }
      // A character in a combination is the key that types it on the current layout.
      SHORT scan = spec->character < 0x10000 ? VkKeyScanW(static_cast<wchar_t>(spec->character)) : -1;
      if (scan == -1) return {"no key for " + key + " in a combination"};
      // The low byte is the key and the high byte its shift state, which is dropped: 0x0141
      // becomes 0x41, and Shift is pressed only when named.
      codes.push_back({static_cast<WORD>(scan & 0xFF)});
    }
    return run([&] {
      std::vector<INPUT> inputs;
      for (const VirtualKey& code : codes) inputs.push_back(key_input(code, true));
      // Releases run backwards, so ctrl, shift, s lets go of s first while the modifiers are still
      // down.
      for (auto code = codes.rbegin(); code != codes.rend(); ++code) inputs.push_back(key_input(*code, false));
      return send(std::move(inputs));
    });
  }

 private:
  template <typename Action>
  ActionResult run(Action&& action) {
    // The mutex is not recursive, so an action must not call the public methods, which lock it
    // again.
    std::lock_guard lock(mutex_);
    if (ActionResult stop = corner_check(); !stop.ok()) return stop;
    return action();
  }

  // With the fail-safe on: refused while the pointer rests in a corner. Called under the lock.
  ActionResult corner_check() const {
    if (!fail_safe_) return {};
    POINT at{};
    // If the position cannot be read, the action goes ahead. The corners are those of the primary
    // screen.
    if (GetCursorPos(&at) &&
        pointer_in_corner(at.x, at.y, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)))
      return {fail_safe_error(at.x, at.y)};
    return {};
  }

  std::mutex mutex_;
  bool fail_safe_ = false;
};

}  // namespace

// There is no connection to open here, so this always returns an object and leaves both strings
// empty.
std::unique_ptr<InputAutomation> open_input_automation(std::string& error, std::string& install_hint) {
  error.clear();
  install_hint.clear();
  return std::make_unique<SendInputAutomation>();
}

}  // namespace ostrel
