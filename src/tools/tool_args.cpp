/*
 * Reads single values out of a call's JSON arguments and converts them to text, int or bool. The
 * readers share one lookup, which hands back a pointer into the arguments or null, and each then
 * sorts out the JSON type itself. Only the whole-number reader rejects a value by throwing; the
 * text and flag readers find an answer for whatever type arrives.
 */
#include "tools/tool_args.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "platform/text.h"

namespace ostrel {

namespace {

const ordered_json* find_arg(const ordered_json& args, std::string_view name) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(std::string(name));
  // The pointer refers into `args`, so it must not outlive it.
  return it == args.end() ? nullptr : &*it;
}

std::string json_text(const ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  // The replace handler puts U+FFFD in place of broken UTF-8, where the default handler would
  // throw.
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

std::string text_arg(const ordered_json& args, std::string_view name, std::string_view fallback) {
  const ordered_json* value = find_arg(args, name);
  if (value == nullptr || value->is_null()) return std::string(fallback);
  return json_text(*value);
}

std::optional<std::string> optional_text_arg(const ordered_json& args, std::string_view name) {
  const ordered_json* value = find_arg(args, name);
  if (value == nullptr || value->is_null()) return std::nullopt;
  return json_text(*value);
}

int whole_number_arg(const ordered_json& args, std::string_view name, int fallback) {
  const ordered_json* value = find_arg(args, name);
  if (value == nullptr || value->is_null()) return fallback;
  const auto invalid = [&] {
    return std::invalid_argument("invalid whole number for " + std::string(name) + ": " + json_text(*value));
  };
  double number = 0.0;
  if (value->is_boolean()) {
    number = value->get<bool>() ? 1.0 : 0.0;
  } else if (value->is_number()) {
    number = value->get<double>();
  } else if ((value->is_array() || value->is_object()) && value->empty()) {
    return fallback;
  } else if (value->is_string()) {
    if (value->get<std::string>().empty()) return fallback;
    // Only a text without characters counts as empty: "  " gets past the check above, trims to
    // nothing and throws below.
    const std::string text = trim(value->get<std::string>());
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') ++first;  // from_chars takes no plus sign
    const auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc() || end != last || first == last) throw invalid();
  } else {
    throw invalid();
  }
  // from_chars also reads "inf" and "nan", and converting those to int would be undefined.
  if (!std::isfinite(number)) throw invalid();
  // Cutting the fraction comes before the range check, so 2147483647.9 still passes as 2147483647.
  const double whole = std::trunc(number);
  if (whole > std::numeric_limits<int>::max() || whole < std::numeric_limits<int>::min()) throw invalid();
  // Zero, however it was written (0, 0.4, "0"), means "not given".
  return whole == 0.0 ? fallback : static_cast<int>(whole);
}

bool flag_arg(const ordered_json& args, std::string_view name, bool fallback) {
  const ordered_json* value = find_arg(args, name);
  if (value == nullptr) return fallback;
  if (value->is_boolean()) return value->get<bool>();
  // A null is false here even with a true fallback, unlike in the other readers, where null counts
  // as absent.
  if (value->is_null()) return false;
  if (value->is_number()) return value->get<double>() != 0.0;
  if (value->is_string()) {
    const std::string text = lower_neutral(trim(value->get<std::string>()));
    if (value->get<std::string>().empty()) return false;
    return !(text == "false" || text == "0" || text == "no" || text == "off" || text == "hayir" || text == "hayır");
  }
  return !value->empty();
}

}  // namespace ostrel
