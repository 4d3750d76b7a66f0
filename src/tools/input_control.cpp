/*
 * Turns one string into mouse and keyboard input. The string is cut at semicolons and gone through
 * twice: the first pass adds up what the actions will cost, so a script over the limits is turned
 * away before the desktop is touched, and the second carries the actions out in order through the
 * automation facility. Both passes pick the verb by the same prefix tests in the same order, and
 * the limits hold only while the two agree. The facility, the pause and the clock come from the
 * hooks, with real ones used where a hook is empty.
 */
#include "tools/input_control.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include "platform/text.h"

namespace ostrel {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The returned views point into the text, so the text must outlive them. Leading, trailing and
// repeated blanks yield no empty words.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_blank(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !is_blank(text[end])) ++end;
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// Keeps empty pieces and returns at least one: "a;;b" becomes "a", "" and "b", and a trailing
// separator adds an empty last piece. Callers that act on the pieces have to skip the empty ones.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    parts.push_back(trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The prefix must already be lower case, since only the text is folded. A word end is not
// required, so "Clicks" also matches "click".
bool starts_with_ascii_case(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

// from_chars takes a minus sign but no plus, so one plus is removed first. The whole word must be
// the number: "12px", a lone "+" and a value too big for int all give nothing.
std::optional<int> integer_of(std::string_view word) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  int value = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// "click X Y" / "move X Y": the two integers after the verb, when there are exactly two.
std::optional<std::pair<int, int>> position_of(std::string_view action) {
  std::vector<std::string_view> words = words_of(action);
  // The verb counts as a word, so "click 10 20" has three; "click 10" and "click 10 20 30" both
  // count as having no position.
  if (words.size() != 3) return std::nullopt;
  std::optional<int> x = integer_of(words[1]);
  std::optional<int> y = integer_of(words[2]);
  if (!x || !y) return std::nullopt;
  return std::make_pair(*x, *y);
}

// The second word as seconds; the default for a missing, malformed, negative or not finite one.
// Read with from_chars, so a decimal point works whatever the locale.
std::chrono::milliseconds delay_of(std::string_view action) {
  std::vector<std::string_view> words = words_of(action);
  if (words.size() < 2) return DEFAULT_DELAY;
  std::string_view word = words[1];
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  double seconds = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), seconds);
  // from_chars accepts "inf" and "nan" as numbers, so they have to be ruled out separately from
  // malformed text.
  if (error != std::errc() || end != word.data() + word.size() || !std::isfinite(seconds) || seconds < 0)
    return DEFAULT_DELAY;
  const double milliseconds = std::round(seconds * 1000.0);
  // The cap comes before the cast because a huge number would not fit in long long. "delay 1.5"
  // gives 1500 ms, "delay 90" gives 60000 ms.
  if (milliseconds >= static_cast<double>(LONGEST_DELAY.count())) return LONGEST_DELAY;
  return std::chrono::milliseconds(static_cast<long long>(milliseconds));
}

ActionResult run_action(InputAutomation& facility, const std::string& action,
                        const std::function<void(std::chrono::milliseconds)>& wait) {
  if (starts_with_ascii_case(action, "click")) {
    if (auto at = position_of(action)) return facility.click_at(at->first, at->second);
    return facility.click();
  }
  if (starts_with_ascii_case(action, "move")) {
    if (auto at = position_of(action)) return facility.move_to(at->first, at->second);
    return {};
  }
  if (starts_with_ascii_case(action, "type")) {
    return facility.type_text(trim(std::string_view(action).substr(4)), KEYSTROKE_INTERVAL);
  }
  if (starts_with_ascii_case(action, "press")) {
    const std::string key = trim(std::string_view(action).substr(5));
    if (key.empty()) return {};
    return facility.press_key(key);
  }
  if (starts_with_ascii_case(action, "hotkey")) {
    std::vector<std::string> keys;
    for (std::string& key : split(std::string_view(action).substr(6), '+')) {
      // Doubled or trailing separators leave empty names, which are dropped: "hotkey ctrl++c"
      // presses ctrl and c.
      if (!key.empty()) keys.push_back(std::move(key));
    }
    if (keys.empty()) return {};
    return facility.hotkey(keys);
  }
  if (starts_with_ascii_case(action, "delay") || starts_with_ascii_case(action, "sleep")) {
    wait(delay_of(action));
    return {};
  }
  return facility.type_text(action, KEYSTROKE_INTERVAL);
}

// What an action costs: its keystrokes (a click counts as one) and the time it is planned to take.
struct Cost {
  std::size_t keystrokes = 0;
  std::chrono::milliseconds time{0};
};

// Must test the verbs in the same order as run_action and take the same part of the text, or a
// script would be measured as something other than what runs. "type hello" costs 5 keystrokes and
// 100 ms.
Cost cost_of(const std::string& action) {
  const auto typed = [](std::string_view text) {
    const std::size_t keys = utf8_length(text);
    return Cost{keys, KEYSTROKE_INTERVAL * static_cast<long long>(keys)};
  };
  if (starts_with_ascii_case(action, "click")) return {1, {}};
  if (starts_with_ascii_case(action, "move")) return {};
  if (starts_with_ascii_case(action, "type")) return typed(trim(std::string_view(action).substr(4)));
  if (starts_with_ascii_case(action, "press")) return {1, {}};
  // Empty names are counted here though run_action drops them, so the figure is never lower than
  // the number of keys pressed.
  if (starts_with_ascii_case(action, "hotkey")) return {split(std::string_view(action).substr(6), '+').size(), {}};
  if (starts_with_ascii_case(action, "delay") || starts_with_ascii_case(action, "sleep")) return {0, delay_of(action)};
  return typed(action);
}

std::string missing_facility_text(const AutomationLoad& load) {
  std::string text = "Avtomatlaşdırma komponenti mövcud deyil.";
  if (!load.install_hint.empty()) text += " " + load.install_hint + ".";
  return text + " Yükləmə xətası: " + load.error;
}

}  // namespace

ToolResult control_input(std::string_view actions, const InputControlHooks& hooks) {
  if (trim(actions).empty()) return ToolResult::failed("Heç bir əməliyyat verilmədi.");
  const AutomationLoad load = hooks.load_facility ? hooks.load_facility() : input_automation();
  if (load.facility == nullptr) return ToolResult::failed(missing_facility_text(load));
  const auto wait =
      hooks.wait ? hooks.wait : [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };

  const auto now = hooks.now ? hooks.now : [] { return std::chrono::steady_clock::now(); };

  std::vector<std::string> script;
  Cost total;
  // The cut at semicolons comes before any verb is read, so typed text cannot hold one: "type a;b"
  // is two actions, and the second types "b" by the fallback.
  for (std::string& action : split(actions, ';')) {
    if (action.empty()) continue;
    const Cost cost = cost_of(action);
    total.keystrokes += cost.keystrokes;
    total.time += cost.time;
    script.push_back(std::move(action));
  }
  // Over the bounds nothing is done at all: refused, not failed halfway.
  if (total.keystrokes > SCRIPT_KEYSTROKES)
    return ToolResult::refused("Automation error: the script has " + std::to_string(total.keystrokes) +
                               " keystrokes, at most " + std::to_string(SCRIPT_KEYSTROKES) +
                               " are run; nothing was done");
  // For plain typing this limit is met before the keystroke one: 3000 characters at 20 ms take
  // exactly 60000 ms and pass, 3001 do not. The message rounds up, so 60020 ms reads as 61 s and
  // never as the permitted 60.
  if (total.time > SCRIPT_TIME)
    return ToolResult::refused("Automation error: the script would take " +
                               std::to_string((total.time.count() + 999) / 1000) + " s, at most " +
                               std::to_string(SCRIPT_TIME.count() / 1000) + " s are run; nothing was done");

  InputAutomation& facility = *load.facility;
  facility.set_fail_safe(true);
  // Taken after the facility is loaded, so a slow first load does not use up the script's time.
  const auto deadline = now() + SCRIPT_TIME;
  for (const std::string& action : script) {
    // Checked only between actions; one that is already running is not interrupted.
    if (now() >= deadline)
      return ToolResult::failed("Automation error: the script ran past " + std::to_string(SCRIPT_TIME.count() / 1000) +
                                " s; the rest was not done");
    ActionResult done = run_action(facility, action, wait);
    if (!done.ok()) return ToolResult::failed("Automation error: " + done.error);
  }
  return ToolResult::done("OK");
}

}  // namespace ostrel
