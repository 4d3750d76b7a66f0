#include "ui/ring_raster.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ostrel {

bool ring_raster_supports(const QImage& image) {
  const QImage::Format f = image.format();
  return f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 || f == QImage::Format_ARGB32_Premultiplied;
}

namespace {

// dst moved toward src by cov/256 (0..256), opaque.
inline QRgb blend(QRgb dst, QRgb src, unsigned cov) {
  const unsigned inv = 256 - cov;
  // Red and blue together, then green: two multiplications per pixel.
  const unsigned rb = (((src & 0xff00ffu) * cov + (dst & 0xff00ffu) * inv) >> 8) & 0xff00ffu;
  const unsigned g = (((src & 0x00ff00u) * cov + (dst & 0x00ff00u) * inv) >> 8) & 0x00ff00u;
  return 0xff000000u | rb | g;
}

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

// One run of pixels [xa, xb] of the row at dy from the centre. The shape is a template
// parameter so that the loop has no branch and the compiler vectorises it; a zero coverage
// leaves a pixel as it is.
template <Shape shape>
void paint_run(QRgb* row, int xa, int xb, float cx, float dy, float a, float b, const Sector& sector, QRgb colour) {
  const float dy2 = dy * dy;
  // Copies: the stores into the row cannot alias them, which keeps the loop vectorisable.
  const float sx = sector.sx, sy = sector.sy, ex = sector.ex, ey = sector.ey;
  for (int x = xa; x <= xb; ++x) {
    const float dx = x + 0.5f - cx;
    float cov = band_coverage(dx, dy2, a, b);
    if constexpr (shape != Shape::Ring) {
      // The signed distance to each end's line, positive on the arc's side, shades the half
      // pixel around it. A narrow arc is where both half-planes hold, a wide one where either does.
      const float in_start = unit_clamp(0.5f + (sy * dx - sx * dy));
      const float in_end = unit_clamp(0.5f + (ex * dy - ey * dx));
      cov *= shape == Shape::WideArc ? std::max(in_start, in_end) : std::min(in_start, in_end);
    }
    row[x] = blend(row[x], colour, coverage_weight(cov));
  }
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

bool prepare(const RingSpec& spec, int image_height, PreparedRing& out) {
  if (spec.width <= 0 || spec.radius < 0 || spec.extent_deg <= 0) return false;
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

// A run of pixels [left, right] of one row that may be written.
struct Span {
  int left, right;
};

// The allowed spans (sorted, apart) that a run [left, right] meets: the first one ending at or
// after `left`; the caller stops at the first starting after `right`.
const Span* first_meeting(const std::vector<Span>& allowed, int left) {
  return std::lower_bound(allowed.data(), allowed.data() + allowed.size(), left,
                          [](const Span& span, int x) { return span.right < x; });
}

// The ring's pixels on row y (one of its rows), inside the allowed spans of that row.
void paint_row(const PreparedRing& ring, QRgb* row, int y, const std::vector<Span>& allowed) {
  if (ring.coverage) {
    const RingCoverageCache::Entry& kept = *ring.coverage;
    const int index = y - ring.origin_y - kept.first_row;
    if (index < 0 || index >= static_cast<int>(kept.rows.size())) return;
    const RingCoverageCache::Row& runs = kept.rows[index];
    for (int r = 0; r < runs.count; ++r) {
      const std::uint16_t* weights = kept.weights.data() + runs.offset[r];
      const int left = runs.left[r] + ring.origin_x;
      const int right = runs.right[r] + ring.origin_x;
      const Span* const end = allowed.data() + allowed.size();
      for (const Span* span = first_meeting(allowed, left); span != end && span->left <= right; ++span) {
        const int xa = std::max(span->left, left);
        const int xb = std::min(span->right, right);
        for (int x = xa; x <= xb; ++x) row[x] = blend(row[x], ring.colour, weights[x - left]);
      }
    }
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

}  // namespace

RingCoverageCache::RingCoverageCache(std::size_t capacity) : _capacity(std::max<std::size_t>(1, capacity)) {}

const RingCoverageCache::Entry& RingCoverageCache::coverage(float a, float b) {
  ++_clock;
  for (Entry& entry : _entries) {
    if (entry.a == a && entry.b == b) {
      entry.last_used = _clock;
      return entry;
    }
  }
  if (_entries.size() >= _capacity) {
    const auto oldest = std::min_element(_entries.begin(), _entries.end(),
                                         [](const Entry& x, const Entry& y) { return x.last_used < y.last_used; });
    _entries.erase(oldest);
  }
  // The weights paint_row would compute, pixel for pixel, around a centre on a pixel corner.
  // Around any other pixel corner the same differences from the centre come out exactly,
  // so the weights only move. (A run's ends could round one pixel apart there, but a pixel
  // that close to the band's edge has a weight of 0, which leaves it as it is.)
  const float cx = 0, cy = 0;
  Entry entry;
  entry.a = a;
  entry.b = b;
  entry.last_used = _clock;
  const float outer = b + 0.5f, inner = std::max(0.0f, a - 0.5f);
  const float outer2 = outer * outer, inner2 = inner * inner;
  entry.first_row = static_cast<int>(std::floor(cy - outer));
  const int last_row = static_cast<int>(std::ceil(cy + outer));
  for (int y = entry.first_row; y <= last_row; ++y) {
    Row row;
    const float dy = y + 0.5f - cy;
    const float dy2 = dy * dy;
    if (dy2 <= outer2) {
      int runs[2][2];
      row.count = band_runs(cx, dy2, outer2, inner2, runs);
      for (int r = 0; r < row.count; ++r) {
        row.left[r] = runs[r][0];
        row.right[r] = runs[r][1];
        row.offset[r] = static_cast<int>(entry.weights.size());
        for (int x = runs[r][0]; x <= runs[r][1]; ++x)
          entry.weights.push_back(static_cast<std::uint16_t>(coverage_weight(band_coverage(x + 0.5f - cx, dy2, a, b))));
      }
    }
    entry.rows.push_back(row);
  }
  _entries.push_back(std::move(entry));
  return _entries.back();
}

void paint_rings(QImage& image, std::span<const RingSpec> specs, const QRegion& clip, RingCoverageCache* cache) {
  if (!ring_raster_supports(image) || specs.empty()) return;
  std::vector<PreparedRing> rings;
  rings.reserve(specs.size());
  int top = image.height(), bottom = -1;
  for (const RingSpec& spec : specs) {
    PreparedRing ring;
    if (!prepare(spec, image.height(), ring)) continue;
    if (cache && spec.keep && ring.sector.full && ring.cx == std::floor(ring.cx) && ring.cy == std::floor(ring.cy)) {
      ring.coverage = &cache->coverage(ring.a, ring.b);
      ring.origin_x = static_cast<int>(ring.cx);
      ring.origin_y = static_cast<int>(ring.cy);
    }
    top = std::min(top, ring.y0);
    bottom = std::max(bottom, ring.y1);
    rings.push_back(ring);
  }
  const int width = image.width();
  const QRegion allowed_region = clip.isEmpty() ? QRegion(0, 0, width, image.height()) : clip & image.rect();
  uchar* const bits = image.bits();  // detaches once, not per row
  const qsizetype stride = image.bytesPerLine();
  std::vector<Span> allowed;
  // A region's rectangles come in bands sorted from the top, so the rows walk through them
  // once (a frame's repaint region has hundreds of rectangles).
  const QRect* band = allowed_region.begin();
  const QRect* const rects_end = allowed_region.end();
  // Row by row, each row through the rings in their order: every pixel sees the same
  // sequence of blends as with one ring after the other, and a row is fetched from memory
  // once for all the rings that cross it rather than once per ring.
  for (int y = top; y <= bottom; ++y) {
    while (band != rects_end && band->bottom() < y) ++band;
    allowed.clear();
    for (const QRect* rect = band; rect != rects_end && rect->top() <= y; ++rect)
      if (y <= rect->bottom()) allowed.push_back({rect->left(), rect->right()});
    if (allowed.empty()) continue;
    auto* row = reinterpret_cast<QRgb*>(bits + y * stride);
    for (const PreparedRing& ring : rings)
      if (y >= ring.y0 && y <= ring.y1) paint_row(ring, row, y, allowed);
  }
}

void paint_ring(QImage& image, double cx, double cy, double radius, double width, QRgb colour, double start_deg,
                double extent_deg) {
  const RingSpec spec{cx, cy, radius, width, colour, start_deg, extent_deg};
  paint_rings(image, std::span<const RingSpec>(&spec, 1));
}

}  // namespace ostrel
