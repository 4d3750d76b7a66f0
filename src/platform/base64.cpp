/*
 * Converts bytes to base64 text and back. Both directions pack a group into one 32-bit integer,
 * three bytes against four 6-bit digits, and treat the short last group after the main loop. The
 * decoder's lookup table is built at compile time from the encoder's alphabet, so the two cannot
 * disagree.
 */
#include "platform/base64.h"

#include <array>
#include <cstdint>

namespace ostrel {
namespace {

constexpr char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes outside the alphabet stay -1, so the element type must be signed; 'A' maps to 0 and '/' to
// 63.
constexpr std::array<std::int8_t, 256> make_decode_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(BASE64_ALPHABET[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto BASE64_DECODE = make_decode_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Four characters for each started group of three: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.resize((bytes.size() + 2) / 3 * 4);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size(), i = 0, o = 0;
  for (; i + 3 <= n; i += 3) {
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out[o++] = BASE64_ALPHABET[(v >> 18) & 63];
    out[o++] = BASE64_ALPHABET[(v >> 12) & 63];
    out[o++] = BASE64_ALPHABET[(v >> 6) & 63];
    out[o++] = BASE64_ALPHABET[v & 63];
  }
  if (n - i == 1) {
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    out[o++] = BASE64_ALPHABET[(v >> 18) & 63];
    out[o++] = BASE64_ALPHABET[(v >> 12) & 63];
    out[o++] = '=';
    out[o++] = '=';
  } else if (n - i == 2) {
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
    out[o++] = BASE64_ALPHABET[(v >> 18) & 63];
    out[o++] = BASE64_ALPHABET[(v >> 12) & 63];
    out[o++] = BASE64_ALPHABET[(v >> 6) & 63];
    out[o++] = '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Padding is optional on input: some encoders drop it.
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A single leftover character carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  // Two leftover characters give one byte and three give two, so 7 characters make 3 + 2 = 5
  // bytes.
  out.resize(text.size() / 4 * 3 + (text.size() % 4 == 0 ? 0 : text.size() % 4 - 1));
  std::size_t i = 0, o = 0, n = text.size();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  for (; i + 4 <= n; i += 4) {
    int a = BASE64_DECODE[in[i]], b = BASE64_DECODE[in[i + 1]], c = BASE64_DECODE[in[i + 2]],
        d = BASE64_DECODE[in[i + 3]];
    // A -1 keeps the OR negative, so one test covers all four; line breaks, spaces and an inner
    // '=' are refused here.
    if ((a | b | c | d) < 0) return std::nullopt;
    std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | std::uint32_t(d);
    out[o++] = static_cast<char>(v >> 16);
    out[o++] = static_cast<char>((v >> 8) & 0xFF);
    out[o++] = static_cast<char>(v & 0xFF);
  }
  if (n - i >= 2) {
    int a = BASE64_DECODE[in[i]], b = BASE64_DECODE[in[i + 1]];
    // With two characters left, c is 0 and only one byte is written; the spare low bits are
    // dropped unchecked.
    int c = n - i == 3 ? BASE64_DECODE[in[i + 2]] : 0;
    if ((a | b | c) < 0) return std::nullopt;
    std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6);
    out[o++] = static_cast<char>(v >> 16);
    if (n - i == 3) out[o++] = static_cast<char>((v >> 8) & 0xFF);
  }
  return out;
}

}  // namespace ostrel
