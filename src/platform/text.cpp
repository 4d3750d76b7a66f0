/*
 * Cleans, compares and formats UTF-8 text without keeping any state between calls. Trimming,
 * lookup folding and lowercasing decode to code points, work on those and encode again, so invalid
 * bytes come out as U+FFFD. Joining and percent encoding work on plain bytes, and the timestamps
 * are built from the local clock time. The repair has its own strict scanner, while counting and
 * cutting only look at which bytes start a character and so agree with each other.
 */
#include "platform/text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <utf8proc.h>

namespace ostrel {

namespace {

// Decodes UTF-8; an invalid byte stands for U+FFFD so that no input is ever refused.
std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  // Each code point takes at least one byte, so the byte count is enough room.
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t remaining = static_cast<utf8proc_ssize_t>(text.size());
  while (remaining > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t used = utf8proc_iterate(bytes, remaining, &cp);
    // Stepping a single byte after an error keeps the loop moving and lets decoding resume at the
    // next valid sequence.
    if (used <= 0) {
      out.push_back(0xFFFD);
      used = 1;
    } else {
      out.push_back(static_cast<char32_t>(cp));
    }
    bytes += used;
    remaining -= used;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  utf8proc_uint8_t buffer[4];
  utf8proc_ssize_t length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

// White space as the lookups understand it: the ASCII controls \t\n\v\f\r and \x1c-\x1f,
// NEL, and the Unicode separators (Zs, Zl, Zp).
bool is_space(char32_t cp) {
  if (cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F) || cp == 0x85) return true;
  // The ASCII white space was settled above, so the table lookup is left to the other characters.
  if (cp < 0x80) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP: return true;
    default: return false;
  }
}

std::u32string_view trim_view(std::u32string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  // Points into the caller's text, which must outlive the result; the callers therefore keep the
  // decoded string in a variable. Text of white space alone gives an empty view.
  return text.substr(begin, end - begin);
}

// Runs utf8proc over the text with the given options; the input is valid UTF-8 here.
std::string utf8proc_transform(const std::string& text, utf8proc_option_t options) {
  utf8proc_uint8_t* result = nullptr;
  // The length is passed explicitly, so a zero byte inside the text does not end it.
  utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.c_str()),
                                         static_cast<utf8proc_ssize_t>(text.size()), &result, options);
  // On failure the text goes on untransformed instead of being lost.
  if (length < 0 || result == nullptr) return text;
  std::string out(reinterpret_cast<const char*>(result), static_cast<size_t>(length));
  // utf8proc allocates the result with malloc and leaves freeing it to the caller.
  std::free(result);
  return out;
}

}  // namespace

std::string join(std::span<const std::string> parts, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += separator;
    joined += parts[i];
  }
  return joined;
}

std::string trim(std::string_view text) {
  std::u32string decoded = decode_utf8(text);
  return encode_utf8(trim_view(decoded));
}

// Makes spellings comparable: case, accents, compatibility forms and the amount of white space
// stop mattering. "  Café \t Noir " becomes "cafe noir", because the é decomposes into e and a
// combining accent that is then dropped.
std::string fold_for_lookup(std::string_view text) {
  std::u32string decoded = decode_utf8(text);
  std::string trimmed = encode_utf8(trim_view(decoded));
  // Full case folding first, then the compatibility decomposition; "İ" folds to "i" + U+0307,
  // whose combining dot is dropped below.
  std::string folded = utf8proc_transform(
      trimmed, static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT));

  std::string out;
  out.reserve(folded.size());
  bool pending_space = false;
  for (char32_t cp : decode_utf8(folded)) {
    if (utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_MN) continue;
    // Case folding leaves the dotless i as it is, so it is mapped here to match a plain i.
    if (cp == U'\u0131') cp = U'i';
    if (is_space(cp)) {
      pending_space = true;
      continue;
    }
    // A run of white space is written as one space, and only once another character follows. The
    // decomposition can create new spaces after the trimming: "¨a" turns into a space, a combining
    // mark and "a", and the test for empty output reduces it to "a".
    if (pending_space && !out.empty()) out.push_back(' ');
    pending_space = false;
    append_utf8(out, cp);
  }
  return out;
}

// Does not depend on the process locale. The mapping gives one code point for one, which is why
// the capital dotted I, with its two-part result, is handled apart.
std::string lower_neutral(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : decode_utf8(text)) {
    if (cp == U'\u0130') {
      // Unicode's unconditional full mapping: "i" followed by a combining dot above.
      out += "i\xCC\x87";
      continue;
    }
    append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
  }
  return out;
}

std::string lower_for_keywords(std::string_view text) {
  std::string lower = lower_neutral(text);
  // Erases the two bytes of the combining dot and keeps the i, so "İstanbul" becomes "istanbul".
  // An i that already had the combining dot in the input loses it too.
  for (std::size_t at = lower.find("i\xCC\x87"); at != std::string::npos; at = lower.find("i\xCC\x87", at + 1)) {
    lower.erase(at + 1, 2);
  }
  return lower;
}

// Works byte by byte, so "é" becomes "%C3%A9" and a space "%20". Characters in `safe` are kept
// only when they are ASCII; bytes from 0x80 up are encoded whatever it holds.
std::string percent_encode(std::string_view text, std::string_view safe) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
                c == '-' || c == '~' || (c < 0x80 && safe.find(static_cast<char>(c)) != std::string_view::npos);
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0F]);
    }
  }
  return out;
}

std::string iso_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto since_epoch = when.time_since_epoch();
  // Rounds towards the earlier second, which keeps the fraction positive before 1970 too: -0.25 s
  // becomes -1 s and 750000 microseconds.
  auto whole_seconds = floor<seconds>(since_epoch);
  auto micros = duration_cast<microseconds>(since_epoch - whole_seconds).count();
  std::time_t seconds_value = static_cast<std::time_t>(whole_seconds.count());
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &seconds_value);
#else
  localtime_r(&seconds_value, &local);
#endif
  char buffer[40];
  size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
  std::string out(buffer, length);
  // The fraction is left out when it is zero, so the text has two possible lengths, for example 19
  // or 26 characters with a four-digit year.
  if (micros != 0) {
    char fraction[32];
    std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(micros));
    out += fraction;
  }
  return out;
}

std::string iso_timestamp_now() { return iso_timestamp(std::chrono::system_clock::now()); }

// UTF-8 repair and cutting by code points.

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
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    // A stray continuation byte, or a lead that no well-formed sequence can start with (0xC0,
    // 0xC1, 0xF5 and above).
    return -1;
  }
  std::size_t taken = 1;
  for (std::size_t k = 0; k < needed; ++k) {
    const std::size_t i = pos + taken;
    // The text ends inside the sequence: F0 9F 98 at the very end gives -3.
    if (i >= text.size()) return -static_cast<long>(taken);
    const unsigned char next = byte(i);
    // Only the second byte has a narrowed range. For E2 82 41 the 82 fits and the 41 does not,
    // which gives -2 and leaves the 41 to be read as "A".
    const bool fits = k == 0 ? (next >= low && next <= high) : is_continuation(next);
    if (!fits) return -static_cast<long>(taken);
    ++taken;
  }
  return static_cast<long>(taken);
}

}  // namespace

// Writes one U+FFFD for each ill-formed subpart, so E2 82 41 becomes one replacement and "A",
// where decode_utf8() would give two replacements. The length is at least 1 either way, so the
// loop always advances.
std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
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

// Counts the bytes that are not continuations. The text is not checked, so the figure is the
// number of code points only for valid UTF-8.
std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if (!is_continuation(static_cast<unsigned char>(c))) ++count;
  }
  return count;
}

// Cuts just before the start of the next character once `count` have been seen. For "aéb" and 2 it
// stops at byte 3 and returns "aé". The result points into `text`, and a shorter text comes back
// whole.
std::string_view utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(text[i]))) continue;
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

}  // namespace ostrel
