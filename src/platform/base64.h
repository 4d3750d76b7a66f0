#pragma once
// Standard base64 (with padding), for media in JSON messages. Pure functions; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// decode returns nothing for malformed input; the padding may be left out.
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace ostrel
