// The input automation's Windows road: SendInput types into a real text field of the test's own
// window (a multi-line EDIT control), which is read back. Under Wine the keyboard events go
// through the Wine server's input queue, which needs no X display.
#include "platform/input_automation.h"

#include <windows.h>

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// A shown window with a text field that has the keyboard, on the test's thread (which must
// pump its messages for the typed keys to arrive).
class TextField {
 public:
  TextField() {
    window_ = CreateWindowExW(0, L"STATIC", L"OSTREL yazi testi", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 500, 300,
                              nullptr, nullptr, nullptr, nullptr);
    field_ = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL, 5,
                             5, 480, 250, window_, nullptr, nullptr, nullptr);
    SetForegroundWindow(window_);
    SetFocus(field_);
  }
  ~TextField() { DestroyWindow(window_); }
  bool has_keyboard() const { return GetFocus() == field_; }
  void clear() { SetWindowTextW(field_, L""); }

  // The field's text once the queued keys are taken in: messages are pumped until it stays the
  // same for a while (or 5 s pass).
  std::wstring settled_text() {
    std::wstring last = text();
    auto stable_since = std::chrono::steady_clock::now();
    const auto deadline = stable_since + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      std::wstring now = text();
      if (now != last) {
        last = now;
        stable_since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - stable_since > std::chrono::milliseconds(300)) {
        break;
      }
      Sleep(10);
    }
    return last;
  }

 private:
  std::wstring text() const {
    std::wstring buffer(static_cast<std::size_t>(GetWindowTextLengthW(field_)) + 1, L'\0');
    buffer.resize(static_cast<std::size_t>(GetWindowTextW(field_, buffer.data(), static_cast<int>(buffer.size()))));
    return buffer;
  }
  HWND window_ = nullptr;
  HWND field_ = nullptr;
};

class WindowsInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error, hint;
    input = open_input_automation(error, hint);
    ASSERT_TRUE(input) << error;
    if (!field.has_keyboard()) GTEST_SKIP() << "the test's window did not get the keyboard";
    ASSERT_TRUE(input->move_to(250, 250).ok());  // out of the corners
    input->set_fail_safe(true);
  }
  std::unique_ptr<InputAutomation> input;
  TextField field;
};

TEST_F(WindowsInputTest, TurkishTextArrivesAsTyped) {
  struct Case {
    const char* typed;
    const wchar_t* shown;
  };
  const Case cases[] = {
      {"Şükrü ılık çay içti", L"Şükrü ılık çay içti"},
      {"İĞÜŞÖÇ ğüşiöç", L"İĞÜŞÖÇ ğüşiöç"},
      {"satır 1\nsatır 2", L"satır 1\r\nsatır 2"},  // a line break is the Enter key
      {"gülüş 😀 bitti", L"gülüş 😀 bitti"},          // beyond 16 bits: two UTF-16 units
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    field.clear();
    const ActionResult typed = input->type_text(c.typed, std::chrono::milliseconds(0));
    ASSERT_TRUE(typed.ok()) << typed.error;
    EXPECT_EQ(field.settled_text(), std::wstring(c.shown));
  }
}

TEST_F(WindowsInputTest, NamedKeysAndTheCornerFailSafe) {
  field.clear();
  ASSERT_TRUE(input->type_text("çiçekk", std::chrono::milliseconds(0)).ok());
  ASSERT_TRUE(input->press_key("backspace").ok());
  ASSERT_TRUE(input->press_key("ş").ok());
  EXPECT_EQ(field.settled_text(), L"çiçekş");

  ASSERT_TRUE(input->move_to(0, 0).ok());
  POINT at{};
  if (!GetCursorPos(&at) || at.x != 0 || at.y != 0) GTEST_SKIP() << "the pointer did not move to the corner";
  const ActionResult refused = input->type_text("yok", std::chrono::milliseconds(0));
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(field.settled_text(), L"çiçekş") << "nothing is typed while the pointer is in a corner";
}

}  // namespace
}  // namespace ostrel
