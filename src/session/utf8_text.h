#pragma once
// UTF-8 helpers of the session: repairing undecodable bytes and cutting texts by characters
// (code points), never in the middle of one. Pure functions, any thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel {

// The text with every ill-formed sequence replaced by U+FFFD (one per maximal ill-formed
// subpart, the Unicode practice), so that it can travel in a JSON message.
std::string repair_utf8(std::string_view bytes);

// Number of code points in well-formed UTF-8 text.
std::size_t utf8_length(std::string_view text);

// The first `count` code points of the text (all of it when shorter).
std::string_view utf8_prefix(std::string_view text, std::size_t count);

}  // namespace ostrel
