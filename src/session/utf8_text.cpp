/*
 * Repairs, counts and cuts UTF-8 by code points. Repair follows a scanner whose sign chooses
 * between copying and replacing, and whose magnitude says how far to move. Counting and cutting do
 * not validate, they only look for bytes that are not continuations, so doubtful input should be
 * repaired first.
 */
#include "session/utf8_text.h"

namespace ostrel {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the well-formed sequence starting at `pos`, or the length of its maximal
// ill-formed subpart as a negative number (at least one byte).
long sequence_length(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return 1;
  std::size_t needed = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) low = 0xA0;        // no overlong forms
    if (lead == 0xED) high = 0x9F;       // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) low = 0x90;        // no overlong forms
    if (lead == 0xF4) high = 0x8F;       // nothing above U+10FFFF
  } else {
    // Stray continuation bytes, 0xC0, 0xC1 and anything above 0xF4 cannot start a sequence, so one
    // byte is consumed.
    return -1;
  }
  std::size_t taken = 1;
  for (std::size_t k = 0; k < needed; ++k) {
    const std::size_t i = pos + taken;
    if (i >= text.size()) return -static_cast<long>(taken);
    const unsigned char next = byte(i);
    const bool fits = k == 0 ? (next >= low && next <= high) : is_continuation(next);
    // The offending byte is left out of the count and examined next as a possible lead: E2 82 41
    // returns -2, and the 41 survives as "A".
    if (!fits) return -static_cast<long>(taken);
    ++taken;
  }
  return static_cast<long>(taken);
}

}  // namespace

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Never 0, so each turn advances and the loop ends.
    const long length = sequence_length(bytes, pos);
    if (length > 0) {
      out.append(bytes.substr(pos, static_cast<std::size_t>(length)));
      pos += static_cast<std::size_t>(length);
    } else {
      out.append(REPLACEMENT);
      pos += static_cast<std::size_t>(-length);
    }
  }
  return out;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if (!is_continuation(static_cast<unsigned char>(c))) ++count;
  }
  return count;
}

std::string_view utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(text[i]))) continue;
    // Tested at a lead byte before counting it, so the cut falls after all bytes of the previous
    // character: "aéb" with count 2 stops at i = 3. The result views the caller's bytes, which
    // must outlive it.
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

}  // namespace ostrel
