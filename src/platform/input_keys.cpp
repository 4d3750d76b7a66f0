/*
 * Turns key names and UTF-8 text into values the input backends can send. A key name is first
 * decoded into code points: a single one stands for itself, while a longer name is lowercased and
 * looked up in a constant alias table. Bad input comes back as an empty optional, which the caller
 * turns into its error text.
 */
#include "platform/input_keys.h"

#include <array>
#include <utility>

#include <utf8proc.h>

#include "platform/text.h"

namespace ostrel {

namespace {

// Names must be in lower case, since the lookup compares them with a lowercased name. Adding a row
// means raising the array size too.
constexpr std::array<std::pair<std::string_view, NamedKey>, 45> KEY_NAMES = {{
    {"enter", NamedKey::enter},
    {"return", NamedKey::enter},
    {"tab", NamedKey::tab},
    {"esc", NamedKey::escape},
    {"escape", NamedKey::escape},
    {"space", NamedKey::space},
    {"backspace", NamedKey::backspace},
    {"delete", NamedKey::delete_forward},
    {"del", NamedKey::delete_forward},
    {"insert", NamedKey::insert},
    {"up", NamedKey::up},
    {"down", NamedKey::down},
    {"left", NamedKey::left},
    {"right", NamedKey::right},
    {"home", NamedKey::home},
    {"end", NamedKey::end},
    {"pageup", NamedKey::page_up},
    {"pagedown", NamedKey::page_down},
    {"pgup", NamedKey::page_up},
    {"pgdn", NamedKey::page_down},
    {"f1", NamedKey::f1},
    {"f2", NamedKey::f2},
    {"f3", NamedKey::f3},
    {"f4", NamedKey::f4},
    {"f5", NamedKey::f5},
    {"f6", NamedKey::f6},
    {"f7", NamedKey::f7},
    {"f8", NamedKey::f8},
    {"f9", NamedKey::f9},
    {"f10", NamedKey::f10},
    {"f11", NamedKey::f11},
    {"f12", NamedKey::f12},
    {"ctrl", NamedKey::ctrl},
    {"control", NamedKey::ctrl},
    {"alt", NamedKey::alt},
    {"option", NamedKey::alt},
    {"shift", NamedKey::shift},
    {"cmd", NamedKey::command},
    {"command", NamedKey::command},
    {"win", NamedKey::command},
    {"super", NamedKey::command},
    {"meta", NamedKey::command},
    {"capslock", NamedKey::caps_lock},
    {"ctrlleft", NamedKey::ctrl},
    {"shiftleft", NamedKey::shift},
}};

}  // namespace

std::optional<std::u32string> decode_utf8(std::string_view text) {
  std::u32string out;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t code = 0;
    utf8proc_ssize_t used = utf8proc_iterate(bytes, left, &code);
    // Stopping on an error code also keeps the loop from standing still or stepping backwards.
    // Empty text never enters the loop and gives an empty string, not a failure.
    if (used <= 0 || code < 0) return std::nullopt;
    out.push_back(static_cast<char32_t>(code));
    bytes += used;
    left -= used;
  }
  return out;
}

std::optional<KeySpec> parse_key_name(std::string_view name) {
  std::optional<std::u32string> characters = decode_utf8(name);
  if (!characters || characters->empty()) return std::nullopt;
  // The count is in code points, not bytes: "ş" takes two bytes but is one character, while a
  // letter followed by a combining mark counts as two and goes to the table.
  if (characters->size() == 1) return KeySpec{std::nullopt, characters->front()};
  const std::string lower = lower_neutral(name);
  for (const auto& [key_name, key] : KEY_NAMES) {
    if (lower == key_name) return KeySpec{key, 0};
  }
  return std::nullopt;
}

std::string unknown_key_error(std::string_view name) { return "unknown key: " + std::string(name); }

}  // namespace ostrel
