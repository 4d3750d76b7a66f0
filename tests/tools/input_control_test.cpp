// control_input's script rules against a recording automation facility.
#include <gtest/gtest.h>

#include "tools/input_control.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// Records every call as one line; the action numbered `fail_at` (counting from 1) fails.
class RecordingAutomation : public InputAutomation {
 public:
  std::vector<std::string> calls;
  // Zero turns failures off: record() increments its counter before comparing, so the first action
  // is already number 1.
  int fail_at = 0;

  void set_fail_safe(bool on) override { calls.push_back(on ? "fail-safe on" : "fail-safe off"); }
  ActionResult click_at(int x, int y) override {
    return record("click " + std::to_string(x) + " " + std::to_string(y));
  }
  ActionResult click() override { return record("click here"); }
  ActionResult move_to(int x, int y) override { return record("move " + std::to_string(x) + " " + std::to_string(y)); }
  ActionResult type_text(std::string_view text, std::chrono::milliseconds interval) override {
    return record("type [" + std::string(text) + "] every " + std::to_string(interval.count()) + "ms");
  }
  ActionResult press_key(std::string_view key) override { return record("press " + std::string(key)); }
  ActionResult hotkey(const std::vector<std::string>& keys) override {
    std::string line = "hotkey";
    for (const std::string& key : keys) line += " [" + key + "]";
    return record(line);
  }

 private:
  int actions_ = 0;
  // The line is logged before the result is decided, so a failing action still appears in calls.
  // The fail-safe switch and the waits push their lines directly and do not advance the counter,
  // so fail_at counts only clicks, moves, typing and key presses.
  ActionResult record(std::string line) {
    calls.push_back(std::move(line));
    if (++actions_ == fail_at) return {"boom at " + calls.back()};
    return {};
  }
};

class ControlInput : public ::testing::Test {
 protected:
  InputControlHooks hooks() {
    InputControlHooks hooks;
    // The hooks capture the fixture and hand out a pointer to its facility_, so they must not
    // outlive the test.
    hooks.load_facility = [this] {
      ++loads_;
      return AutomationLoad{&facility_, "", ""};
    };
    // Pauses are written into the same list as the actions, which checks their order without any
    // real sleeping.
    hooks.wait = [this](std::chrono::milliseconds pause) {
      facility_.calls.push_back("wait " + std::to_string(pause.count()) + "ms");
    };
    return hooks;
  }
  RecordingAutomation facility_;
  int loads_ = 0;
};

TEST_F(ControlInput, VerbTable) {
  struct Case {
    const char* script;
    std::vector<std::string> calls;  // after "fail-safe on"
  };
  const Case cases[] = {
      {"click 100 200; type Merhaba; press enter", {"click 100 200", "type [Merhaba] every 20ms", "press enter"}},
      {"click -5 7", {"click -5 7"}},
      {"CLICK", {"click here"}},
      {"click here", {"click here"}},
      {"click 1 2 3", {"click here"}},
      {"click a b", {"click here"}},
      {"move 10 20", {"move 10 20"}},
      {"Move -1 +2", {"move -1 2"}},
      {"move 10", {}},
      {"move left", {}},
      {"type   Merhaba dünya  ", {"type [Merhaba dünya] every 20ms"}},
      {"TYPE şğüöçıİ", {"type [şğüöçıİ] every 20ms"}},
      {"press Tab", {"press Tab"}},
      {"press", {}},
      {"hotkey ctrl+c", {"hotkey [ctrl] [c]"}},
      {"hotkey ctrl + shift+ +t", {"hotkey [ctrl] [shift] [t]"}},
      {"hotkey", {}},
      {"hotkey + +", {}},
      {"delay abc", {"wait 500ms"}},
      {"delay 1.5", {"wait 1500ms"}},
      {"sleep 2", {"wait 2000ms"}},
      {"delay", {"wait 500ms"}},
      {"delay -1", {"wait 500ms"}},
      {"delay nan", {"wait 500ms"}},
      {"delay 1e9", {"wait 60000ms"}},  // bounded
      {"hello", {"type [hello] every 20ms"}},
      {"Merhaba, nasılsın?", {"type [Merhaba, nasılsın?] every 20ms"}},
      {" ; ;; click 3 4 ;", {"click 3 4"}},
      {";", {}},
  };
  for (const Case& c : cases) {
    facility_.calls.clear();
    EXPECT_EQ(control_input(c.script, hooks()).text, "OK") << c.script;
    std::vector<std::string> expected{"fail-safe on"};
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(facility_.calls, expected) << c.script;
  }
}

TEST_F(ControlInput, TheFirstFailingActionStopsTheScript) {
  facility_.fail_at = 2;
  EXPECT_EQ(control_input("click 1 1; type abc; press enter", hooks()).text,
            "Automation error: boom at type [abc] every 20ms");
  EXPECT_EQ(facility_.calls, (std::vector<std::string>{"fail-safe on", "click 1 1", "type [abc] every 20ms"}));
}

// A whole script is bounded in keystrokes and time; one over the bound does nothing at all.
TEST_F(ControlInput, AScriptIsBounded) {
  struct Case {
    std::string script;
    std::string answer;
  };
  const Case cases[] = {
      {"delay 100; delay 100; type x",
       "Automation error: the script would take 121 s, at most 60 s are run; nothing was done"},
      {"type " + std::string(3000, 'a') + "; delay 0.02",
       "Automation error: the script would take 61 s, at most 60 s are run; nothing was done"},
      {"press a;" + std::string(10000, 'b'),
       "Automation error: the script has 10001 keystrokes, at most 10000 are run; nothing was done"},
      {"type " + std::string(2999, 'a'), "OK"},
      {"delay 30; delay 29.5; click 1 1", "OK"},
  };
  for (const Case& c : cases) {
    facility_.calls.clear();
    const ToolResult result = control_input(c.script, hooks());
    EXPECT_EQ(result.text, c.answer) << c.script.substr(0, 40);
    if (c.answer != "OK") {
      EXPECT_TRUE(result.is(ToolOutcome::refused)) << c.script.substr(0, 40);
      EXPECT_TRUE(facility_.calls.empty()) << c.script.substr(0, 40);
    }
  }
}

// A facility slower than planned: the script stops before the first action past its time.
TEST_F(ControlInput, AScriptThatRunsPastItsTimeStops) {
  auto clock = std::chrono::steady_clock::now();
  InputControlHooks slow = hooks();
  slow.now = [&] { return clock; };
  slow.wait = [&](std::chrono::milliseconds pause) {
    facility_.calls.push_back("wait " + std::to_string(pause.count()) + "ms");
    clock += 35s;  // each wait takes far longer than asked
  };
  EXPECT_EQ(control_input("delay 1; click 1 1; delay 1; click 2 2; click 3 3", slow).text,
            "Automation error: the script ran past 60 s; the rest was not done");
  EXPECT_EQ(facility_.calls, (std::vector<std::string>{"fail-safe on", "wait 1000ms", "click 1 1", "wait 1000ms"}));
}

TEST_F(ControlInput, EmptyScriptIsAnsweredBeforeTheFacilityLoads) {
  for (const char* script : {"", "   "}) {
    EXPECT_EQ(control_input(script, hooks()).text, "Heç bir əməliyyat verilmədi.") << script;
  }
  EXPECT_EQ(loads_, 0);
}

TEST(ControlInputWithoutFacility, EveryScriptGetsTheMissingComponentText) {
  InputControlHooks hooks;
  hooks.load_facility = [] {
    return AutomationLoad{nullptr, "libXtst.so.6: cannot open shared object file",
                          "Quraşdırmaq üçün (Debian/Ubuntu): sudo apt install libxtst6 libx11-6"};
  };
  bool waited = false;
  hooks.wait = [&](std::chrono::milliseconds) { waited = true; };
  for (const char* script : {";", "click 1 2; delay 5", "hello"}) {
    EXPECT_EQ(control_input(script, hooks).text,
              "Avtomatlaşdırma komponenti mövcud deyil. Quraşdırmaq üçün (Debian/Ubuntu): sudo apt install libxtst6 "
              "libx11-6. Yükləmə xətası: libXtst.so.6: cannot open shared object file")
        << script;
  }
  EXPECT_FALSE(waited);
  EXPECT_EQ(control_input("", hooks).text, "Heç bir əməliyyat verilmədi.");
}

}  // namespace
}  // namespace ostrel
