#pragma once
// Reading a helper's reply, which is untrusted: JSON bounded in depth, fields of any type read
// without throwing. Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <nlohmann/json.hpp>

namespace ostrel {

using ordered_json = nlohmann::ordered_json;

// Nesting deeper than this is refused as unreadable.
inline constexpr int MAX_REPLY_DEPTH = 32;

// The parsed reply, or nothing when it is not JSON (or nested too deeply).
std::optional<ordered_json> parse_helper_reply(std::string_view text);

// A whole number from a JSON number (fraction dropped) or a text of decimal digits (an optional
// sign, blanks around); nothing for anything else: null, a truth value, an object, a number
// outside +-MAX_UNIX_SECONDS.
std::optional<std::int64_t> whole_number(const ordered_json& value);

// A field as trimmed text: a JSON text as it is, null or missing as empty, a number or truth
// value in its JSON form, anything else empty.
std::string text_field(const ordered_json& object, std::string_view name);

// A field's truth value: true, or a non-zero number; everything else false.
bool flag_field(const ordered_json& object, std::string_view name);

// The failure detail of a reply whose "ok" is not true: "detail", else "error", else the default.
std::string failure_detail(const ordered_json& reply, std::string_view fallback);

// Whether "ok" is exactly true.
bool reply_ok(const ordered_json& reply);

}  // namespace ostrel
