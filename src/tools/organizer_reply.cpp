/*
 * Turns a helper's raw output into JSON and reads single fields from it, answering wrong types
 * with an empty or false value instead of an exception. Nesting is measured on the raw text first,
 * so that a reply nested too deeply is refused before a tree is built.
 */
#include "tools/organizer_reply.h"

#include <cmath>

#include "platform/text.h"
#include "tools/organizer_time.h"

namespace ostrel {

namespace {

// Deepest nesting of brackets outside strings.
int nesting_depth(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that `\"` does not end the string and brackets after it
      // are not counted. `{"a":"[["}` therefore has depth 1.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      // May go below zero on text that closes more than it opens; the parser rejects such text
      // afterwards.
      --depth;
    }
  }
  return deepest;
}

}  // namespace

std::optional<ordered_json> parse_helper_reply(std::string_view text) {
  if (nesting_depth(text) > MAX_REPLY_DEPTH) return std::nullopt;
  // The last argument turns exceptions off: bad JSON comes back as a discarded value.
  ordered_json parsed = ordered_json::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::optional<std::int64_t> whole_number(const ordered_json& value) {
  if (value.is_number_integer()) {
    // Compared while still unsigned, because a value above the signed 64-bit range would turn
    // negative in the cast and slip under the limit.
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(MAX_UNIX_SECONDS)) return std::nullopt;
      return static_cast<std::int64_t>(number);
    }
    const auto number = value.get<std::int64_t>();
    if (number > MAX_UNIX_SECONDS || number < -MAX_UNIX_SECONDS) return std::nullopt;
    return number;
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // Has to precede the cast, as converting a double that does not fit the integer type is
    // undefined behaviour. The fraction is dropped toward zero: -2.9 gives -2.
    if (!std::isfinite(number) || std::fabs(number) > static_cast<double>(MAX_UNIX_SECONDS)) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(number));
  }
  if (value.is_string()) {
    const std::string text = trim(value.get_ref<const std::string&>());
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    // Refuses an empty text or a lone sign. Fifteen digits, leading zeros included, cannot
    // overflow 64 bits in the loop, so the range is checked once at the end.
    if (at == text.size() || text.size() - at > 15) return std::nullopt;
    std::int64_t number = 0;
    for (; at < text.size(); ++at) {
      if (text[at] < '0' || text[at] > '9') return std::nullopt;
      number = number * 10 + (text[at] - '0');
    }
    if (number > MAX_UNIX_SECONDS) return std::nullopt;
    return negative ? -number : number;
  }
  return std::nullopt;
}

std::string text_field(const ordered_json& object, std::string_view name) {
  if (!object.is_object()) return {};
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) return {};
  if (found->is_string()) return trim(found->get_ref<const std::string&>());
  if (found->is_number() || found->is_boolean()) return found->dump();
  return {};
}

bool flag_field(const ordered_json& object, std::string_view name) {
  if (!object.is_object()) return false;
  const auto found = object.find(name);
  if (found == object.end()) return false;
  if (found->is_boolean()) return found->get<bool>();
  if (found->is_number()) return found->get<double>() != 0.0;
  return false;
}

bool reply_ok(const ordered_json& reply) {
  const auto found = reply.find("ok");
  return found != reply.end() && found->is_boolean() && found->get<bool>();
}

// Since text_field trims, a blank "detail" counts as missing and "error" is tried next.
std::string failure_detail(const ordered_json& reply, std::string_view fallback) {
  std::string detail = text_field(reply, "detail");
  if (detail.empty()) detail = text_field(reply, "error");
  return detail.empty() ? std::string(fallback) : detail;
}

}  // namespace ostrel
