#pragma once
// What the image painters share: the 32-bit formats they write, and the blend of an opaque
// colour over a pixel with a coverage weight, one pixel at a time and, where the processor has
// SSE2, four at a time with the same values.
#include <QImage>
#include <QRgb>

// MSVC has SSE2 on every x64 target but does not define __SSE2__. A build with
// OSTREL_PAINT_SIMD off (OSTREL_PAINT_NO_SIMD) compiles the plain loops that processors without
// SSE2 run, on any machine, so that they are tested too.
#if !defined(OSTREL_PAINT_NO_SIMD) && (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#define OSTREL_PIXEL_SSE2 1
#include <emmintrin.h>
#endif

namespace ostrel {

// Whether the painters' SSE2 loops are compiled in (otherwise the plain ones run).
#if defined(OSTREL_PIXEL_SSE2)
inline constexpr bool PIXEL_SSE2 = true;
#else
inline constexpr bool PIXEL_SSE2 = false;
#endif

// Whether the painters can write into the image: one 32-bit pixel of 0xAARRGGBB each, the
// alpha ignored or opaque.
inline bool is_32_bit_rgb(const QImage& image) {
  const QImage::Format f = image.format();
  return f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 || f == QImage::Format_ARGB32_Premultiplied;
}

// dst moved toward the opaque src by weight/256 (0..256); the result is opaque.
inline QRgb blend_pixel(QRgb dst, QRgb src, unsigned weight) {
  const unsigned inv = 256 - weight;
  // Red and blue together, then green: two multiplications per pixel.
  const unsigned rb = (((src & 0xff00ffu) * weight + (dst & 0xff00ffu) * inv) >> 8) & 0xff00ffu;
  const unsigned g = (((src & 0x00ff00u) * weight + (dst & 0x00ff00u) * inv) >> 8) & 0x00ff00u;
  return 0xff000000u | rb | g;
}

#if defined(OSTREL_PIXEL_SSE2)
// blend_pixel() of four pixels, each with its own weight (0..256, one per 32-bit lane): the
// same values.
inline __m128i blend_pixels4(__m128i dst, __m128i src, __m128i weights) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i w16 = _mm_packs_epi32(weights, weights);  // w0 w1 w2 w3 w0 w1 w2 w3
  const __m128i pairs = _mm_unpacklo_epi16(w16, w16);     // w0 w0 w1 w1 w2 w2 w3 w3
  const __m128i w_lo = _mm_unpacklo_epi32(pairs, pairs);  // each pixel's weight on its 4 channels
  const __m128i w_hi = _mm_unpackhi_epi32(pairs, pairs);
  const __m128i full = _mm_set1_epi16(256);
  const __m128i s_lo = _mm_unpacklo_epi8(src, zero), s_hi = _mm_unpackhi_epi8(src, zero);
  const __m128i d_lo = _mm_unpacklo_epi8(dst, zero), d_hi = _mm_unpackhi_epi8(dst, zero);
  // At most 255 * 256 per channel: the sums fit in 16 bits.
  const __m128i lo =
      _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(s_lo, w_lo), _mm_mullo_epi16(d_lo, _mm_sub_epi16(full, w_lo))), 8);
  const __m128i hi =
      _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(s_hi, w_hi), _mm_mullo_epi16(d_hi, _mm_sub_epi16(full, w_hi))), 8);
  return _mm_or_si128(_mm_packus_epi16(lo, hi), _mm_set1_epi32(static_cast<int>(0xff000000u)));
}
#endif

}  // namespace ostrel
