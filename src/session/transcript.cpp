/*
 * Cleans text in two byte-wise passes: the first swaps control tokens for blanks and drops control
 * characters, the second folds white space and trims. The matchers return the byte length found at
 * a position, or 0, so each loop either skips that many bytes or copies one. Nothing is kept
 * between calls, so a token split over two calls is not recognised.
 */
#include "session/transcript.h"

#include <cctype>
#include <cstdint>

namespace ostrel {
namespace {

// Length of a control token ("<ctrl" digits ">", any case) starting at pos, or 0.
std::size_t control_token_at(std::string_view text, std::size_t pos) {
  static constexpr std::string_view prefix = "<ctrl";
  // Needs pos <= text.size(), or the unsigned subtraction wraps; the 2 covers one digit and the
  // ">".
  if (text.size() - pos < prefix.size() + 2) return 0;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[pos + i])) != prefix[i]) return 0;
  }
  std::size_t i = pos + prefix.size();
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (digits == 0 || i >= text.size() || text[i] != '>') return 0;
  // For "<ctrl46>" at 0, i stops at 7, giving 8.
  return i + 1 - pos;
}

// Byte length of a white space character at pos (ASCII or one of Unicode's spaces), or 0.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
  unsigned char c = static_cast<unsigned char>(text[pos]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return 1;
  // Past the end this yields 0, which matches no trailing byte, so a truncated sequence is never
  // read as white space.
  auto byte = [&](std::size_t k) -> unsigned char {
    return pos + k < text.size() ? static_cast<unsigned char>(text[pos + k]) : 0;
  };
  if (c == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;  // NEL, NO-BREAK SPACE
  if (c == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;    // OGHAM SPACE MARK
  if (c == 0xE2 && byte(1) == 0x80) {
    unsigned char d = byte(2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000-200A, 2028, 2029, 202F
  }
  if (c == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // MEDIUM MATHEMATICAL SPACE
  if (c == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // IDEOGRAPHIC SPACE
  return 0;
}

}  // namespace

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t n = white_space_at(text, i)) {
      // The blank is written only before a later byte, which trims both ends: " a \n b " gives "a
      // b".
      pending_blank = !out.empty();
      i += n;
      continue;
    }
    if (pending_blank) out.push_back(' ');
    pending_blank = false;
    out.push_back(text[i++]);
  }
  return out;
}

CleanedTranscript _clean_transcript_text(std::string_view text) {
  CleanedTranscript result;
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t n = control_token_at(text, i)) {
      result.noise = true;
      // The blank keeps neighbours apart: "a<ctrl5>b" becomes "a b", while a dropped control
      // character leaves no gap.
      kept.push_back(' ');
      i += n;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The unsigned value lets multi-byte text through. 0x1C-0x1F are dropped here, before the
    // collapse could count them as white space.
    if (c < 32 && c != '\n' && c != '\r' && c != '\t') {
      result.noise = true;
      ++i;
      continue;
    }
    kept.push_back(text[i++]);
  }
  result.text = collapse_white_space(kept);
  return result;
}

}  // namespace ostrel
