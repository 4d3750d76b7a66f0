#pragma once
// Text helpers shared by every layer: joining, trimming, lookup folding, language-neutral lower-casing,
// percent-encoding, local ISO 8601 timestamps, repairing undecodable UTF-8 bytes and cutting
// texts by characters (code points), never in the middle of one. Pure functions, any thread.
#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace ostrel {

// The parts with `separator` between each two of them: {"a", "", "b"} and ", " give "a, , b".
std::string join(std::span<const std::string> parts, std::string_view separator);

// Removes leading and trailing white space (ASCII and Unicode white space).
std::string trim(std::string_view text);

// Lookup folding: trim, full Unicode case folding, NFKD, combining marks dropped,
// dotless "ı" -> "i", every white space run -> one blank, no blank at either end.
// "  Çalışma   NOTU " -> "calisma notu"; "İrem" -> "irem"; "IŞIK" -> "isik".
std::string fold_for_lookup(std::string_view text);

// Language-neutral lower-casing of UTF-8 text (capital I becomes i, never ı; İ becomes i̇ as
// Unicode's default mapping says).
std::string lower_neutral(std::string_view text);

// lower_neutral without the combining dot after a capital İ, for finding lower-case keywords:
// "İzin gerekli" -> "izin gerekli", "VİDEO" -> "video".
std::string lower_for_keywords(std::string_view text);

// Percent-encodes the UTF-8 bytes of text: letters, digits and "_.-~" stay, as do the
// characters in `safe`; everything else, the blank included, becomes %XX (upper-case hex).
std::string percent_encode(std::string_view text, std::string_view safe = "");

// Local time as ISO 8601 without zone: 2025-03-04T09:15:02.123456, the decimals omitted
// when the microseconds are all zero.
std::string iso_timestamp(std::chrono::system_clock::time_point when);
std::string iso_timestamp_now();

// The text with every ill-formed sequence replaced by U+FFFD (one per maximal ill-formed
// subpart, the Unicode practice), so that it can travel in a JSON message.
std::string repair_utf8(std::string_view bytes);

// Number of code points in well-formed UTF-8 text.
std::size_t utf8_length(std::string_view text);

// The first `count` code points of the text (all of it when shorter).
std::string_view utf8_prefix(std::string_view text, std::size_t count);

}  // namespace ostrel
