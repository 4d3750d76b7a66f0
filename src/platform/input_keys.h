#pragma once
// Key names of the input automation facility, shared by every system's backend: a name becomes
// either a named key (enter, f5, ctrl...) or one character. Pure functions, any thread.
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

enum class NamedKey {
  enter,
  tab,
  escape,
  space,
  backspace,
  delete_forward,
  insert,
  up,
  down,
  left,
  right,
  home,
  end,
  page_up,
  page_down,
  f1,
  f2,
  f3,
  f4,
  f5,
  f6,
  f7,
  f8,
  f9,
  f10,
  f11,
  f12,
  ctrl,
  alt,
  shift,
  command,
  caps_lock,
};

struct KeySpec {
  std::optional<NamedKey> named;  // set for a named key
  char32_t character = 0;         // otherwise the one character the name stands for
};

// The key a name stands for: the names listed in input_automation.h in any case, or a name of
// exactly one character (kept as it is, so "A" is the capital letter). Nothing for an unknown
// name or text that is not UTF-8.
std::optional<KeySpec> parse_key_name(std::string_view name);

// The code points of UTF-8 text; nothing when it is not well-formed UTF-8.
std::optional<std::u32string> decode_utf8(std::string_view text);

// "unknown key: NAME" with the name as given.
std::string unknown_key_error(std::string_view name);

}  // namespace ostrel
