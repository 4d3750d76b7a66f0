#include "ui/paint/ring_raster.h"

#include "ui/paint/clip_rows.h"
#include "ui/paint/pixel_blend.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <vector>

namespace ostrel {

bool ring_raster_supports(const QImage& image) { return is_32_bit_rgb(image); }

namespace {

inline QRgb blend(QRgb dst, QRgb src, unsigned cov) { return blend_pixel(dst, src, cov); }

// The part of a circle's plane an arc covers: the sector between two rays from the centre.
// The arc's flat ends lie on those rays, so a pixel's coverage at an end comes from its signed
// distance to the ray's line (no angle per pixel).
struct Sector {
  bool full = true;
  bool wide = false;     // extent above 180 degrees: outside the complementary sector
  float sx = 0, sy = 0;  // unit vector of the start ray (screen coordinates)
  float ex = 0, ey = 0;  // unit vector of the end ray
};

inline float unit_clamp(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

// Length of the pixel's span [d - 0.5, d + 0.5] inside the stroke [a, b], d being the pixel
// centre's distance to the circle's centre.
inline float band_coverage(float dx, float dy2, float a, float b) {
  const float d = std::sqrt(dx * dx + dy2);
  return unit_clamp(std::min(d + 0.5f, b) - std::max(d - 0.5f, a));
}

// A coverage in [0, 1] as the 0..256 weight blend() takes. Through int: a float-to-unsigned
// conversion needs a branch, which stops vectorisation.
inline unsigned coverage_weight(float cov) { return static_cast<unsigned>(static_cast<int>(cov * 256.0f + 0.5f)); }

enum class Shape { Ring, NarrowArc, WideArc };

// The weights (0..256) of RUN_STEP consecutive pixels of a row at dy from the centre, the first
// at dx from it. Also past a run's end: the caller uses as many as it needs.
constexpr int RUN_STEP = 4;

#if defined(OSTREL_PIXEL_SSE2)
template <Shape shape>
inline __m128i run_weights(float first_dx, float dy, float a, float b, const Sector& sector) {
  // The same operations as band_coverage and the scalar version below, in the same order, so
  // every build paints the same pixels whichever version it has.
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
  const __m128 dx = _mm_add_ps(_mm_set1_ps(first_dx), _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f));
  const __m128 d = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_set1_ps(dy * dy)));
  __m128 cov =
      _mm_sub_ps(_mm_min_ps(_mm_add_ps(d, half), _mm_set1_ps(b)), _mm_max_ps(_mm_sub_ps(d, half), _mm_set1_ps(a)));
  cov = _mm_min_ps(_mm_max_ps(cov, zero), one);
  if constexpr (shape != Shape::Ring) {
    const __m128 dyv = _mm_set1_ps(dy);
    const __m128 to_start = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(sector.sy), dx), _mm_mul_ps(_mm_set1_ps(sector.sx), dyv));
    const __m128 to_end = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(sector.ex), dyv), _mm_mul_ps(_mm_set1_ps(sector.ey), dx));
    const __m128 in_start = _mm_min_ps(_mm_max_ps(_mm_add_ps(half, to_start), zero), one);
    const __m128 in_end = _mm_min_ps(_mm_max_ps(_mm_add_ps(half, to_end), zero), one);
    cov = _mm_mul_ps(cov, shape == Shape::WideArc ? _mm_max_ps(in_start, in_end) : _mm_min_ps(in_start, in_end));
  }
  return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(cov, _mm_set1_ps(256.0f)), half));
}

#else
template <Shape shape>
inline void run_weights(float first_dx, float dy, float a, float b, const Sector& sector,
                        std::uint32_t weights[RUN_STEP]) {
  const float dy2 = dy * dy;
  for (int k = 0; k < RUN_STEP; ++k) {
    const float dx = first_dx + static_cast<float>(k);
    float cov = band_coverage(dx, dy2, a, b);
    if constexpr (shape != Shape::Ring) {
      // The signed distance to each end's line, positive on the arc's side, shades the half
      // pixel around it. A narrow arc is where both half-planes hold, a wide one where either does.
      const float in_start = unit_clamp(0.5f + (sector.sy * dx - sector.sx * dy));
      const float in_end = unit_clamp(0.5f + (sector.ex * dy - sector.ey * dx));
      cov *= shape == Shape::WideArc ? std::max(in_start, in_end) : std::min(in_start, in_end);
    }
    weights[k] = coverage_weight(cov);
  }
}
#endif

// One run of pixels [xa, xb] of the row at dy from the centre; a zero weight leaves a pixel
// as it is.
//
// Design note: a plain loop over the run's pixels was vectorised by the compiler only for its
// multiples of the vector width. The runs of a ring's band are a few pixels long, so most
// pixels went through the loop's scalar remainder, where the clamps of the coverage became
// branches that mispredict on most pixels of an antialiased edge: 20 ns a pixel. The weights
// are computed a fixed step at a time instead, without branches, and blended after.
template <Shape shape>
void paint_run(QRgb* row, int xa, int xb, float cx, float dy, float a, float b, const Sector& sector, QRgb colour) {
#if defined(OSTREL_PIXEL_SSE2)
  const __m128i src = _mm_set1_epi32(static_cast<int>(colour));
  int x0 = xa;
  for (; x0 + RUN_STEP - 1 <= xb; x0 += RUN_STEP) {
    auto* const pixels = reinterpret_cast<__m128i*>(row + x0);
    const __m128i weights = run_weights<shape>(static_cast<float>(x0) + 0.5f - cx, dy, a, b, sector);
    _mm_storeu_si128(pixels, blend_pixels4(_mm_loadu_si128(pixels), src, weights));
  }
  if (x0 <= xb) {
    // The last pixels one by one: a whole step would write past the run.
    __m128i weights = run_weights<shape>(static_cast<float>(x0) + 0.5f - cx, dy, a, b, sector);
    for (int x = x0; x <= xb; ++x) {
      row[x] = blend(row[x], colour, static_cast<unsigned>(_mm_cvtsi128_si32(weights)));
      weights = _mm_srli_si128(weights, 4);
    }
  }
#else
  std::uint32_t weights[RUN_STEP];
  for (int x0 = xa; x0 <= xb; x0 += RUN_STEP) {
    run_weights<shape>(static_cast<float>(x0) + 0.5f - cx, dy, a, b, sector, weights);
    const int count = std::min(RUN_STEP, xb - x0 + 1);
    QRgb* const pixels = row + x0;
    for (int k = 0; k < count; ++k) pixels[k] = blend(pixels[k], colour, weights[k]);
  }
#endif
}

}  // namespace

namespace {

// A ring or arc ready to be painted row by row.
struct PreparedRing {
  float cx, cy, a, b, outer2, inner2;
  Sector sector;
  int y0, y1;  // rows it touches, within the image
  QRgb colour;
  const RingCoverageCache::Entry* coverage = nullptr;  // a whole ring's weights, when kept,
  int origin_x = 0, origin_y = 0;                      // around this pixel corner
};

// The band's pixels on the row at dy2 from the centre: a left and a right run, one run where
// they meet. The number of runs.
int band_runs(float cx, float dy2, float outer2, float inner2, int runs[2][2]) {
  const float xo = std::sqrt(outer2 - dy2);
  const float xi = dy2 < inner2 ? std::sqrt(inner2 - dy2) : 0.0f;
  runs[0][0] = static_cast<int>(std::floor(cx - xo - 0.5f));
  runs[0][1] = static_cast<int>(std::ceil(cx - xi - 0.5f));
  runs[1][0] = static_cast<int>(std::floor(cx + xi - 0.5f));
  runs[1][1] = static_cast<int>(std::ceil(cx + xo - 0.5f));
  if (runs[1][0] <= runs[0][1]) {
    runs[0][1] = runs[1][1];
    return 1;
  }
  return 2;
}

// Rings larger than this, or centred farther off the image, come from a broken value, not from
// the canvas (image pixels).
constexpr double MAX_EXTENT = 1 << 20;

bool prepare(const RingSpec& spec, int image_height, PreparedRing& out) {
  // Written so that a NaN fails every test.
  const auto within = [](double v, double low) { return v >= low && v <= MAX_EXTENT; };
  if (!(within(spec.width, 0) && spec.width > 0 && within(spec.radius, 0) && spec.extent_deg > 0 &&
        std::isfinite(spec.start_deg) && within(spec.cx, -MAX_EXTENT) && within(spec.cy, -MAX_EXTENT)))
    return false;
  const float cx = static_cast<float>(spec.cx);
  const float cy = static_cast<float>(spec.cy);
  const float a = std::max(0.0f, static_cast<float>(spec.radius - spec.width / 2));
  const float b = static_cast<float>(spec.radius + spec.width / 2);
  // Pixel centres farther than half a pixel from the stroke get no coverage.
  const float outer = b + 0.5f;
  const float inner = std::max(0.0f, a - 0.5f);

  Sector sector;
  int y0 = static_cast<int>(std::floor(cy - outer));
  int y1 = static_cast<int>(std::ceil(cy + outer));
  if (spec.extent_deg < 360.0) {
    sector.full = false;
    sector.wide = spec.extent_deg > 180.0;
    const double s = spec.start_deg * M_PI / 180.0;
    const double e = (spec.start_deg + spec.extent_deg) * M_PI / 180.0;
    // Counter-clockwise on screen: the angle's sine points up (negative y).
    sector.sx = static_cast<float>(std::cos(s));
    sector.sy = static_cast<float>(-std::sin(s));
    sector.ex = static_cast<float>(std::cos(e));
    sector.ey = static_cast<float>(-std::sin(e));
    if (!sector.wide) {
      // Rows of the arc's bounding box: its ends, and the top or bottom of the circle when the
      // arc passes 90 or 270 degrees.
      float top =
          std::min({cy + sector.sy * inner, cy + sector.sy * outer, cy + sector.ey * inner, cy + sector.ey * outer});
      float bottom =
          std::max({cy + sector.sy * inner, cy + sector.sy * outer, cy + sector.ey * inner, cy + sector.ey * outer});
      const auto passes = [&](double deg) {
        double d = std::fmod(deg - spec.start_deg, 360.0);
        if (d < 0) d += 360.0;
        return d <= spec.extent_deg;
      };
      if (passes(90)) top = cy - outer;
      if (passes(270)) bottom = cy + outer;
      y0 = std::max(y0, static_cast<int>(std::floor(top - 1)));
      y1 = std::min(y1, static_cast<int>(std::ceil(bottom + 1)));
    }
  }
  out = PreparedRing{
      cx, cy, a, b, outer * outer, inner * inner, sector, std::max(0, y0), std::min(image_height - 1, y1), spec.colour};
  return out.y0 <= out.y1;
}

inline void prefetch_line(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address, 1, 3);
#elif defined(OSTREL_PIXEL_SSE2)
  _mm_prefetch(static_cast<const char*>(address), _MM_HINT_T0);
#endif
}

// The kept row at `rel` rows from the centre's corner (negative above it), or none past the ring.
const RingCoverageCache::Row* kept_row(const RingCoverageCache::Entry& kept, int rel) {
  const int index = rel >= 0 ? rel : -1 - rel;
  return index < static_cast<int>(kept.rows.size()) ? &kept.rows[index] : nullptr;
}

// Asks for the cache lines of the ring's pixels on row y (and of their kept weights) ahead of
// painting them.
void prefetch_row(const PreparedRing& ring, const QRgb* row, int y, int width) {
  constexpr int PIXELS_PER_LINE = 16;  // 64-byte lines
  const auto fetch = [&](int left, int right, const std::uint16_t* weights) {
    left = std::max(left, 0);
    right = std::min(right, width - 1);
    for (int x = left; x <= right; x += PIXELS_PER_LINE) prefetch_line(row + x);
    if (left <= right) prefetch_line(row + right);
    if (weights) prefetch_line(weights);
  };
  if (ring.coverage) {
    const RingCoverageCache::Row* runs = kept_row(*ring.coverage, y - ring.origin_y);
    if (!runs || runs->right < runs->left) return;
    const std::uint16_t* weights = ring.coverage->weights.data() + runs->offset;
    fetch(ring.origin_x + runs->left, ring.origin_x + runs->right, weights);
    fetch(ring.origin_x - 1 - runs->right, ring.origin_x - 1 - runs->left, nullptr);
    return;
  }
  const float dy = y + 0.5f - ring.cy;
  const float dy2 = dy * dy;
  if (dy2 > ring.outer2) return;
  int runs[2][2];
  const int run_count = band_runs(ring.cx, dy2, ring.outer2, ring.inner2, runs);
  for (int r = 0; r < run_count; ++r) fetch(runs[r][0], runs[r][1], nullptr);
}

// `count` pixels blended with their kept weights, one weight per pixel: weights[i] for pixel i,
// or weights[-i] for pixel i when `mirrored` (the left half of a row, whose weights run the
// other way).
template <bool mirrored>
void paint_kept_run(QRgb* pixels, int count, const std::uint16_t* weights, QRgb colour) {
  int i = 0;
#if defined(OSTREL_PIXEL_SSE2)
  const __m128i src = _mm_set1_epi32(static_cast<int>(colour));
  for (; i + RUN_STEP <= count; i += RUN_STEP) {
    auto* const four = reinterpret_cast<__m128i*>(pixels + i);
    __m128i packed;
    if constexpr (mirrored) {
      packed = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights - i - (RUN_STEP - 1)));
      packed = _mm_shufflelo_epi16(packed, _MM_SHUFFLE(0, 1, 2, 3));
    } else {
      packed = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights + i));
    }
    _mm_storeu_si128(four, blend_pixels4(_mm_loadu_si128(four), src, _mm_unpacklo_epi16(packed, _mm_setzero_si128())));
  }
#endif
  for (; i < count; ++i) pixels[i] = blend(pixels[i], colour, mirrored ? weights[-i] : weights[i]);
}

// The pixels [left, right] of a row inside its allowed spans; pixel `left` takes the weight at
// weight_of_left and each next pixel the next weight (mirrored: the one before).
template <bool mirrored>
void paint_kept_span(QRgb* row, int left, int right, const std::uint16_t* weight_of_left, std::span<const Span> allowed,
                     QRgb colour) {
  const Span* const end = allowed.data() + allowed.size();
  for (const Span* span = first_meeting(allowed, left); span != end && span->left <= right; ++span) {
    const int xa = std::max(span->left, left);
    const int xb = std::min(span->right, right);
    if (xa > xb) continue;
    const std::uint16_t* first = mirrored ? weight_of_left - (xa - left) : weight_of_left + (xa - left);
    paint_kept_run<mirrored>(row + xa, xb - xa + 1, first, colour);
  }
}

// The ring's pixels on row y (one of its rows), inside the allowed spans of that row.
void paint_row(const PreparedRing& ring, QRgb* row, int y, std::span<const Span> allowed) {
  if (ring.coverage) {
    const RingCoverageCache::Row* runs = kept_row(*ring.coverage, y - ring.origin_y);
    if (!runs || runs->right < runs->left) return;
    const std::uint16_t* weights = ring.coverage->weights.data() + runs->offset;
    const int width = runs->right - runs->left;
    // Left of the centre, from its outer end inward; then right of it.
    paint_kept_span<true>(row, ring.origin_x - 1 - runs->right, ring.origin_x - 1 - runs->left, weights + width,
                          allowed, ring.colour);
    paint_kept_span<false>(row, ring.origin_x + runs->left, ring.origin_x + runs->right, weights, allowed, ring.colour);
    return;
  }
  const float dy = y + 0.5f - ring.cy;
  const float dy2 = dy * dy;
  if (dy2 > ring.outer2) return;
  const float cx = ring.cx;
  int runs[2][2];
  const int run_count = band_runs(cx, dy2, ring.outer2, ring.inner2, runs);
  const Sector& sector = ring.sector;
  for (int r = 0; r < run_count; ++r) {
    const Span* const end = allowed.data() + allowed.size();
    for (const Span* span = first_meeting(allowed, runs[r][0]); span != end && span->left <= runs[r][1]; ++span) {
      const int xa = std::max(span->left, runs[r][0]);
      const int xb = std::min(span->right, runs[r][1]);
      if (xa > xb) continue;
      if (sector.full) paint_run<Shape::Ring>(row, xa, xb, cx, dy, ring.a, ring.b, sector, ring.colour);
      else if (sector.wide) paint_run<Shape::WideArc>(row, xa, xb, cx, dy, ring.a, ring.b, sector, ring.colour);
      else paint_run<Shape::NarrowArc>(row, xa, xb, cx, dy, ring.a, ring.b, sector, ring.colour);
    }
  }
}

// A ring size's key in the cache's index: the bits of its radii.
std::uint64_t size_key(float a, float b) {
  return (static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(a)) << 32) | std::bit_cast<std::uint32_t>(b);
}

}  // namespace

RingCoverageCache::RingCoverageCache(std::size_t capacity) : _capacity(std::max<std::size_t>(1, capacity)) {}

const RingCoverageCache::Entry& RingCoverageCache::coverage(float a, float b) {
  const std::uint64_t key = size_key(a, b);
  if (const auto found = _index.find(key); found != _index.end()) {
    _entries.splice(_entries.begin(), _entries, found->second);
    return _entries.front();
  }
  if (_entries.size() >= _capacity) {
    const Entry& oldest = _entries.back();
    _index.erase(size_key(oldest.a, oldest.b));
    _entries.pop_back();
  }
  // The weights paint_row would compute, pixel for pixel, around a centre on a pixel corner.
  // Around any other pixel corner the same differences from the centre come out exactly,
  // so the weights only move. (A run's ends could round one pixel apart there, but a pixel
  // that close to the band's edge has a weight of 0, which leaves it as it is.) Pixel x and
  // pixel -1 - x lie at distances of opposite sign and equal square, so their weights and run
  // ends mirror exactly; the same holds for the rows.
  const float cx = 0, cy = 0;
  Entry entry;
  entry.a = a;
  entry.b = b;
  const float outer = b + 0.5f, inner = std::max(0.0f, a - 0.5f);
  const float outer2 = outer * outer, inner2 = inner * inner;
  const int last_row = static_cast<int>(std::ceil(cy + outer));
  for (int y = 0; y <= last_row; ++y) {
    Row row;
    const float dy = y + 0.5f - cy;
    const float dy2 = dy * dy;
    if (dy2 <= outer2) {
      int runs[2][2];
      const int count = band_runs(cx, dy2, outer2, inner2, runs);
      // The right half: the right run, or the right part of the one run through the middle.
      int left = count == 2 ? std::max(0, runs[1][0]) : 0;
      int right = runs[count == 2 ? 1 : 0][1];
      const auto weight = [&](int x) {
        return static_cast<std::uint16_t>(coverage_weight(band_coverage(x + 0.5f - cx, dy2, a, b)));
      };
      // The run's ends are rounded outward, so a quarter to a third of its pixels get no
      // coverage: those at either end are left out, as they would be left as they are.
      while (left <= right && weight(left) == 0) ++left;
      while (right >= left && weight(right) == 0) --right;
      if (left <= right) {
        row.left = left;
        row.right = right;
        row.offset = static_cast<int>(entry.weights.size());
        for (int x = left; x <= right; ++x) entry.weights.push_back(weight(x));
      }
    }
    entry.rows.push_back(row);
  }
  _entries.push_front(std::move(entry));
  _index.emplace(key, _entries.begin());
  return _entries.front();
}

namespace {

// Inside the given rows, or else inside rows taken from the clip.
void paint_rings_in(QImage& image, std::span<const RingSpec> specs, const ClipRows* given_rows, const QRegion& clip,
                    RingCoverageCache* cache) {
  if (!ring_raster_supports(image) || specs.empty()) return;
  std::vector<PreparedRing> rings;
  rings.reserve(specs.size());
  int top = image.height(), bottom = -1;
  std::size_t kept = 0;  // entries asked for, all held until the end
  for (const RingSpec& spec : specs) {
    PreparedRing ring;
    if (!prepare(spec, image.height(), ring)) continue;
    if (cache && kept < cache->capacity() && spec.keep && ring.sector.full && ring.cx == std::floor(ring.cx) &&
        ring.cy == std::floor(ring.cy)) {
      ring.coverage = &cache->coverage(ring.a, ring.b);
      ++kept;
      ring.origin_x = static_cast<int>(ring.cx);
      ring.origin_y = static_cast<int>(ring.cy);
    }
    top = std::min(top, ring.y0);
    bottom = std::max(bottom, ring.y1);
    rings.push_back(ring);
  }
  std::optional<ClipRows> own_rows;
  if (!given_rows) own_rows.emplace(clip, image.rect(), top, bottom);
  const ClipRows& rows = given_rows ? *given_rows : *own_rows;
  uchar* const bits = image.bits();  // detaches once, not per row
  const qsizetype stride = image.bytesPerLine();
  // A block of rows at a time, and in it ring after ring: every pixel sees the same sequence of
  // blends as with one ring after the other, and the block's rows stay in the cache for all
  // the rings that cross them.
  //
  // Design note: a row at a time through all the rings was tried first. The halo's rings lie
  // over each other, so each ring then read pixels the previous one had just written, before
  // those stores had left the processor: a stall on every load, most of the painter's time.
  //
  // The pixels of a frame's repaint are rarely still in the cache when the rings reach them, and
  // a ring's runs are a few pixels a row, too short for the processor to fetch ahead on its own:
  // each block's lines are asked for while the block before it is painted.
  constexpr int BLOCK_ROWS = 16;
  const int width = image.width();
  const auto prefetch_block = [&](int block) {
    const int block_end = std::min(bottom, block + BLOCK_ROWS - 1);
    for (const PreparedRing& ring : rings) {
      const int first = std::max(block, ring.y0), last = std::min(block_end, ring.y1);
      for (int y = first; y <= last; ++y)
        if (!rows.row(y).empty()) prefetch_row(ring, reinterpret_cast<const QRgb*>(bits + y * stride), y, width);
    }
  };
  if (top <= bottom) prefetch_block(top);
  for (int block = top; block <= bottom; block += BLOCK_ROWS) {
    const int block_end = std::min(bottom, block + BLOCK_ROWS - 1);
    if (block + BLOCK_ROWS <= bottom) prefetch_block(block + BLOCK_ROWS);
    for (const PreparedRing& ring : rings) {
      const int first = std::max(block, ring.y0), last = std::min(block_end, ring.y1);
      for (int y = first; y <= last; ++y) {
        const std::span<const Span> allowed = rows.row(y);
        if (!allowed.empty()) paint_row(ring, reinterpret_cast<QRgb*>(bits + y * stride), y, allowed);
      }
    }
  }
}

}  // namespace

void paint_rings(QImage& image, std::span<const RingSpec> specs, const QRegion& clip, RingCoverageCache* cache) {
  paint_rings_in(image, specs, nullptr, clip, cache);
}

void paint_rings(QImage& image, std::span<const RingSpec> specs, const ClipRows& rows, RingCoverageCache* cache) {
  paint_rings_in(image, specs, &rows, QRegion(), cache);
}

void paint_ring(QImage& image, double cx, double cy, double radius, double width, QRgb colour, double start_deg,
                double extent_deg) {
  const RingSpec spec{cx, cy, radius, width, colour, start_deg, extent_deg};
  paint_rings(image, std::span<const RingSpec>(&spec, 1));
}

}  // namespace ostrel
