#include "ui/paint/disc_raster.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "ui/paint/clip_rows.h"
#include "ui/paint/pixel_blend.h"

namespace ostrel {

namespace {

constexpr int SUB_ROWS = 8;
static_assert(SUB_ROWS % 4 == 0, "the chords are computed four sub-rows at a time");
// Larger discs than this (image pixels) are left out: the painter is for dots, and a radius
// this large comes from a broken value, not from the canvas.
constexpr double MAX_RADIUS = 4096;

// The disc's coverage of the pixels [0, count) of a row whose top is `cy` above the centre,
// summed over the sub-rows: 0..SUB_ROWS per pixel. Pixel 0 is at or left of the disc's left
// edge. `sums` has room for count rounded up to four.
void row_coverage(float cx, float cy, float r, int count, float* sums) {
  // Each sub-row's chord; one the disc misses gets an empty chord, which adds nothing.
  alignas(16) float lo[SUB_ROWS], hi[SUB_ROWS];
  const float r2 = r * r;
  constexpr float NO_LEFT = std::numeric_limits<float>::max(), NO_RIGHT = std::numeric_limits<float>::lowest();
#if defined(OSTREL_PIXEL_SSE2)
  // Four sub-rows at a time, with the operations of the loop below (builds without SSE2) in the
  // same order, so the same values: one sub-row at a time cost about 5 % of an idle frame.
  {
    const __m128 r2v = _mm_set1_ps(r2), cyv = _mm_set1_ps(cy), cxv = _mm_set1_ps(cx), zero = _mm_setzero_ps();
    const __m128 sub_rows = _mm_set1_ps(static_cast<float>(SUB_ROWS));
    for (int s = 0; s < SUB_ROWS; s += 4) {
      const __m128 top = _mm_setr_ps(s + 0.5f, s + 1.5f, s + 2.5f, s + 3.5f);
      const __m128 dy = _mm_sub_ps(_mm_div_ps(top, sub_rows), cyv);
      const __m128 h2 = _mm_sub_ps(r2v, _mm_mul_ps(dy, dy));
      const __m128 meets = _mm_cmpgt_ps(h2, zero);
      const __m128 h = _mm_sqrt_ps(_mm_max_ps(h2, zero));
      const auto pick = [meets](__m128 chord_end, float none) {
        return _mm_or_ps(_mm_and_ps(meets, chord_end), _mm_andnot_ps(meets, _mm_set1_ps(none)));
      };
      _mm_store_ps(lo + s, pick(_mm_sub_ps(cxv, h), NO_LEFT));
      _mm_store_ps(hi + s, pick(_mm_add_ps(cxv, h), NO_RIGHT));
    }
  }
#else
  for (int s = 0; s < SUB_ROWS; ++s) {
    const float dy = (static_cast<float>(s) + 0.5f) / SUB_ROWS - cy;
    const float h2 = r2 - dy * dy;
    const float h = h2 > 0.0f ? std::sqrt(h2) : 0.0f;
    lo[s] = h2 > 0.0f ? cx - h : NO_LEFT;
    hi[s] = h2 > 0.0f ? cx + h : NO_RIGHT;
  }
#endif
  // Every pixel against every chord, without branches, summed in sub-row order.
  int i = 0;
#if defined(OSTREL_PIXEL_SSE2)
  const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps(), step = _mm_set1_ps(4.0f);
  __m128 left = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
  for (; i < count; i += 4, left = _mm_add_ps(left, step)) {
    const __m128 right = _mm_add_ps(left, one);
    __m128 sum = zero;
    for (int s = 0; s < SUB_ROWS; ++s) {
      const __m128 overlap = _mm_sub_ps(_mm_min_ps(right, _mm_set1_ps(hi[s])), _mm_max_ps(left, _mm_set1_ps(lo[s])));
      sum = _mm_add_ps(sum, _mm_max_ps(zero, overlap));
    }
    _mm_storeu_ps(sums + i, sum);
  }
#endif
  for (; i < count; ++i) {
    const float left = static_cast<float>(i);
    float sum = 0.0f;
    for (int s = 0; s < SUB_ROWS; ++s) sum += std::max(0.0f, std::min(left + 1.0f, hi[s]) - std::max(left, lo[s]));
    sums[i] = sum;
  }
}

// `count` pixels blended toward the colour by their coverage sums (0..SUB_ROWS each).
void blend_run(QRgb* pixels, int count, const float* sums, QRgb colour) {
  // SUB_ROWS sums to 256: 32 per sub-row. The weight is rounded through int, as below.
  constexpr float TO_WEIGHT = 256.0f / SUB_ROWS;
  int i = 0;
#if defined(OSTREL_PIXEL_SSE2)
  const __m128i src = _mm_set1_epi32(static_cast<int>(colour));
  const __m128 scale = _mm_set1_ps(TO_WEIGHT), half = _mm_set1_ps(0.5f);
  for (; i + 4 <= count; i += 4) {
    auto* const four = reinterpret_cast<__m128i*>(pixels + i);
    const __m128i weights = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(sums + i), scale), half));
    _mm_storeu_si128(four, blend_pixels4(_mm_loadu_si128(four), src, weights));
  }
#endif
  for (; i < count; ++i)
    pixels[i] = blend_pixel(pixels[i], colour, static_cast<unsigned>(static_cast<int>(sums[i] * TO_WEIGHT + 0.5f)));
}

}  // namespace

bool disc_raster_supports(const QImage& image) { return is_32_bit_rgb(image); }

void paint_discs(QImage& image, std::span<const DiscSpec> discs, const QRegion& clip) {
  if (!disc_raster_supports(image) || discs.empty()) return;
  int top = image.height(), bottom = -1;
  for (const DiscSpec& d : discs) {
    if (!(d.r > 0 && d.r <= MAX_RADIUS) || !std::isfinite(d.cx) || !std::isfinite(d.cy)) continue;
    // Clamped before the conversion: a finite centre far off the image is still a valid double.
    const double h = image.height();
    top = std::min(top, static_cast<int>(std::clamp(std::floor(d.cy - d.r), -1.0, h)));
    bottom = std::max(bottom, static_cast<int>(std::clamp(std::floor(d.cy + d.r), -1.0, h)));
  }
  paint_discs(image, discs, ClipRows(clip, image.rect(), top, bottom));
}

void paint_discs(QImage& image, std::span<const DiscSpec> discs, const ClipRows& rows) {
  if (!disc_raster_supports(image) || discs.empty()) return;
  uchar* const bits = image.bits();  // detaches once, not per disc
  const qsizetype stride = image.bytesPerLine();
  const int width = image.width(), height = image.height();
  std::vector<float> sums;
  for (const DiscSpec& d : discs) {
    if (!(d.r > 0 && d.r <= MAX_RADIUS) || !std::isfinite(d.cx) || !std::isfinite(d.cy)) continue;
    if (d.cx + d.r < 0 || d.cy + d.r < 0 || d.cx - d.r >= width || d.cy - d.r >= height) continue;
    // The disc's bounding pixels; the coverage is computed for all of its columns, written for
    // those inside the image.
    const int left = static_cast<int>(std::floor(d.cx - d.r));
    const int count = static_cast<int>(std::floor(d.cx + d.r)) - left + 1;
    const int x0 = std::max(0, left), x1 = std::min(width - 1, left + count - 1);
    const int y0 = std::max(0, static_cast<int>(std::floor(d.cy - d.r)));
    const int y1 = std::min(height - 1, static_cast<int>(std::floor(d.cy + d.r)));
    sums.resize(static_cast<std::size_t>(count) + 3);
    // Relative to the bounding box, so that float keeps the precision of small offsets.
    const float cx = static_cast<float>(d.cx - left), r = static_cast<float>(d.r);
    for (int y = y0; y <= y1; ++y) {
      const std::span<const Span> allowed = rows.row(y);
      const Span* span = first_meeting(allowed, x0);
      const Span* const end = allowed.data() + allowed.size();
      if (span == end || span->left > x1) continue;
      row_coverage(cx, static_cast<float>(d.cy - y), r, count, sums.data());
      auto* const row = reinterpret_cast<QRgb*>(bits + y * stride);
      for (; span != end && span->left <= x1; ++span) {
        const int xa = std::max(span->left, x0), xb = std::min(span->right, x1);
        if (xa <= xb) blend_run(row + xa, xb - xa + 1, sums.data() + (xa - left), d.colour);
      }
    }
  }
}

}  // namespace ostrel
