#pragma once
// Reading the named arguments of a function call the way the dispatcher table passes them on:
// a default applies when the argument is absent (and, for whole numbers, when it is zero or
// empty); a present value, even an empty text, is passed unchanged. Pure functions, any thread.
#include <optional>
#include <string>
#include <string_view>
#include <nlohmann/json.hpp>

namespace ostrel {

using ordered_json = nlohmann::ordered_json;

// The argument as text: a JSON text as it is, a number or truth value in its JSON form, any
// other value as compact JSON. `fallback` when absent or null.
std::string text_arg(const ordered_json& args, std::string_view name, std::string_view fallback = "");

// The argument as text, or nothing when it is absent or null.
std::optional<std::string> optional_text_arg(const ordered_json& args, std::string_view name);

// The argument as a whole number, any fraction dropped (7.9 -> 7, -2.5 -> -2). `fallback` when
// absent, null, zero (also after dropping the fraction), false or an empty text/list/object.
// A text holding a number is read as that number. Throws std::invalid_argument for anything else (a word, a list with items, a
// number outside the int range), which the dispatcher answers as "Hata: {e}".
int whole_number_arg(const ordered_json& args, std::string_view name, int fallback);

// The argument's truth value: a JSON truth value as it is; a number is true unless zero; null,
// and an empty list or object are false; a text is false when empty or, trimmed and in any
// case, "false", "0", "no", "off", "hayir" or "hayır", true otherwise. `fallback` when absent.
bool flag_arg(const ordered_json& args, std::string_view name, bool fallback);

}  // namespace ostrel
