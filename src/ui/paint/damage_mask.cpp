#include "ui/paint/damage_mask.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace ostrel {

namespace {

constexpr std::uint8_t MARKED = 1, UNDER_PANEL = 2, UNDER_BAND = 4;

// The cover bits that hide a shape at this depth.
std::uint8_t hiding_bits(DamageMask::Depth depth) {
  switch (depth) {
    case DamageMask::Depth::Background: return UNDER_PANEL | UNDER_BAND;
    case DamageMask::Depth::Middle: return UNDER_BAND;
    case DamageMask::Depth::Top: return 0;
  }
  return 0;
}

}  // namespace

DamageMask::DamageMask(int width, int height)
    : _width(std::max(0, width)),
      _height(std::max(0, height)),
      _cols((_width + TILE - 1) / TILE),
      _rows((_height + TILE - 1) / TILE),
      _tiles(static_cast<std::size_t>(_cols) * _rows, 0) {}

DamageMask DamageMask::from_region(const QRegion& region, int width, int height) {
  DamageMask mask(width, height);
  for (const QRect& rect : region) mask.mark(QRectF(rect));
  return mask;
}

void DamageMask::mark_all() {
  for (std::uint8_t& tile : _tiles) tile |= MARKED;
  _marked = static_cast<int>(_tiles.size());
}

bool DamageMask::tile_range(const QRectF& rect, int& tx0, int& ty0, int& tx1, int& ty1) const {
  if (!(rect.width() > 0) || !(rect.height() > 0)) return false;
  const double left = std::max(0.0, rect.left()), top = std::max(0.0, rect.top());
  const double right = std::min<double>(_width, rect.right()), bottom = std::min<double>(_height, rect.bottom());
  if (!(left < right) || !(top < bottom)) return false;
  // The rectangle touches the pixels from floor(left) to ceil(right) - 1: a right edge on a tile
  // boundary ends in the tile before it.
  tx0 = static_cast<int>(left) / TILE;
  ty0 = static_cast<int>(top) / TILE;
  tx1 = std::min(_cols - 1, (static_cast<int>(std::ceil(right)) - 1) / TILE);
  ty1 = std::min(_rows - 1, (static_cast<int>(std::ceil(bottom)) - 1) / TILE);
  return true;
}

void DamageMask::mark_tiles(int tx0, int ty0, int tx1, int ty1, Depth depth) {
  const std::uint8_t hiding = hiding_bits(depth);
  for (int ty = ty0; ty <= ty1; ++ty) {
    std::uint8_t* row = _tiles.data() + static_cast<std::size_t>(ty) * _cols;
    for (int tx = tx0; tx <= tx1; ++tx) {
      if ((row[tx] & hiding) || (row[tx] & MARKED)) continue;
      row[tx] |= MARKED;
      ++_marked;
    }
  }
}

void DamageMask::add_cover(const QRect& rect, bool band) {
  // Only tiles wholly inside the rectangle: a tile it covers in part still shows the rest.
  const int tx0 = (std::max(0, rect.left()) + TILE - 1) / TILE;
  const int ty0 = (std::max(0, rect.top()) + TILE - 1) / TILE;
  const int tx1 = std::min(_cols, (rect.right() + 1) / TILE) - 1;
  const int ty1 = std::min(_rows, (rect.bottom() + 1) / TILE) - 1;
  const std::uint8_t bit = band ? UNDER_BAND : UNDER_PANEL;
  for (int ty = ty0; ty <= ty1; ++ty)
    for (int tx = tx0; tx <= tx1; ++tx) _tiles[static_cast<std::size_t>(ty) * _cols + tx] |= bit;
}

void DamageMask::mark(const QRectF& rect, Depth depth) {
  int tx0, ty0, tx1, ty1;
  if (tile_range(rect, tx0, ty0, tx1, ty1)) mark_tiles(tx0, ty0, tx1, ty1, depth);
}

void DamageMask::mark_circle(double cx, double cy, double r, Depth depth) {
  const double reach = std::max(0.0, r) + 2.0;
  mark(QRectF(cx - reach, cy - reach, 2 * reach, 2 * reach), depth);
}

void DamageMask::mark_segment(double x0, double y0, double x1, double y1, double margin, Depth depth) {
  // The segment swept by a square `margin` from its centre to each side, one band of tiles at a
  // time across its major axis: a band holds the part of the segment whose minor coordinate
  // comes within the margin of it.
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1) || !(margin >= 0)) return;
  const bool x_major = std::abs(x1 - x0) >= std::abs(y1 - y0);
  // In (u, v) the segment runs along u, u0 <= u1; v is the minor axis, banded by tiles.
  double u0 = x_major ? x0 : y0, v0 = x_major ? y0 : x0, u1 = x_major ? x1 : y1, v1 = x_major ? y1 : x1;
  if (u1 < u0) {
    std::swap(u0, u1);
    std::swap(v0, v1);
  }
  const double slope = u1 > u0 ? (v1 - v0) / (u1 - u0) : 0.0;
  const double v_low = std::min(v0, v1) - margin, v_high = std::max(v0, v1) + margin;
  const int bands = x_major ? _rows : _cols;
  const int first = static_cast<int>(std::clamp(std::floor(v_low / TILE), 0.0, static_cast<double>(bands)));
  const int last = static_cast<int>(std::clamp(std::floor(v_high / TILE), -1.0, bands - 1.0));
  for (int band = first; band <= last; ++band) {
    const double top = std::max<double>(band * TILE, v_low), bottom = std::min<double>((band + 1) * TILE, v_high);
    // The stretch of u where the segment's v lies within the margin of [top, bottom].
    double ua = u0, ub = u1;
    if (slope != 0.0) {
      const double at_top = u0 + (top - margin - v0) / slope, at_bottom = u0 + (bottom + margin - v0) / slope;
      ua = std::max(u0, std::min(at_top, at_bottom));
      ub = std::min(u1, std::max(at_top, at_bottom));
      if (ua > ub) continue;
    }
    if (x_major) mark(QRectF(QPointF(ua - margin, top), QPointF(ub + margin, bottom)), depth);
    else mark(QRectF(QPointF(top, ua - margin), QPointF(bottom, ub + margin)), depth);
  }
}

void DamageMask::mark_annulus(double cx, double cy, double inner, double outer, Depth depth) {
  if (!(outer > 0)) return;
  inner = std::max(0.0, inner);
  const int ty0 = std::max(0, static_cast<int>(std::floor((cy - outer) / TILE)));
  const int ty1 = std::min(_rows - 1, static_cast<int>(std::floor((cy + outer) / TILE)));
  for (int ty = ty0; ty <= ty1; ++ty) {
    // The band of rows [top, bottom): the annulus's widest and narrowest reach in it.
    const double top = ty * TILE - cy, bottom = (ty + 1) * TILE - cy;
    const double near = (top <= 0 && bottom >= 0) ? 0.0 : std::min(std::abs(top), std::abs(bottom));
    const double far = std::max(std::abs(top), std::abs(bottom));
    if (near > outer) continue;
    const double xo = std::sqrt(outer * outer - near * near);
    const double xi = far < inner ? std::sqrt(inner * inner - far * far) : 0.0;
    const double y = ty * TILE;
    if (xi <= 0) {
      mark(QRectF(cx - xo, y, 2 * xo, TILE), depth);
    } else {
      mark(QRectF(cx - xo, y, xo - xi, TILE), depth);
      mark(QRectF(cx + xi, y, xo - xi, TILE), depth);
    }
  }
}

void DamageMask::mark_arc(double cx, double cy, double radius, double half_width, double start_deg, double extent_deg,
                          Depth depth) {
  if (extent_deg >= 360.0) {
    mark_annulus(cx, cy, radius - half_width, radius + half_width, depth);
    return;
  }
  // Chords of the middle circle, each at most two tiles long, marked with the half width and
  // how far the arc bows away from its chord: every point of the band lies within that of one
  // of them. (A square of the half width at points along the arc took dozens of marks per arc,
  // four arcs moving in every frame.)
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(radius) || !std::isfinite(start_deg) ||
      !std::isfinite(extent_deg) || !(radius >= 0) || !(extent_deg > 0))
    return;
  constexpr double MAX_CHORD = 2.0 * TILE;
  const double extent = extent_deg * M_PI / 180.0;
  const int steps = static_cast<int>(std::clamp(std::ceil(radius * extent / MAX_CHORD), 1.0, 4096.0));
  const double step = extent / steps;
  const double bow = radius * (1 - std::cos(step / 2));
  const double start = start_deg * M_PI / 180.0;
  double x0 = cx + radius * std::cos(start), y0 = cy - radius * std::sin(start);
  for (int i = 1; i <= steps; ++i) {
    const double a = start + step * i;
    const double x1 = cx + radius * std::cos(a), y1 = cy - radius * std::sin(a);
    mark_segment(x0, y0, x1, y1, half_width + bow, depth);
    x0 = x1;
    y0 = y1;
  }
}

bool DamageMask::touches(const QRectF& rect) const {
  if (_marked == 0) return false;
  int tx0, ty0, tx1, ty1;
  if (!tile_range(rect, tx0, ty0, tx1, ty1)) return false;
  for (int ty = ty0; ty <= ty1; ++ty) {
    const std::uint8_t* row = _tiles.data() + static_cast<std::size_t>(ty) * _cols;
    for (int tx = tx0; tx <= tx1; ++tx)
      if (row[tx] & MARKED) return true;
  }
  return false;
}

namespace {

// Runs of tiles [first, end) on a row or a band of rows, sorted and apart.
using TileRuns = std::vector<std::pair<int, int>>;

void unite(const TileRuns& a, const TileRuns& b, TileRuns& out) {
  out.clear();
  auto i = a.begin(), j = b.begin();
  while (i != a.end() || j != b.end()) {
    const bool take_a = j == b.end() || (i != a.end() && i->first <= j->first);
    const std::pair<int, int> run = take_a ? *i++ : *j++;
    if (!out.empty() && run.first <= out.back().second) out.back().second = std::max(out.back().second, run.second);
    else out.push_back(run);
  }
}

// Calls out(first, end) for each run of a band `height` pixels high, with every gap filled that
// costs no more pixels than a rectangle.
template <typename Out>
void for_each_bridged(const TileRuns& runs, int height, int rect_cost, Out out) {
  if (runs.empty()) return;
  auto [first, end] = runs.front();
  for (std::size_t i = 1; i < runs.size(); ++i) {
    if ((runs[i].first - end) * DamageMask::TILE * height <= rect_cost) {
      end = runs[i].second;
      continue;
    }
    out(first, end);
    std::tie(first, end) = runs[i];
  }
  out(first, end);
}

// What repainting the band costs, in pixels: its area plus its rectangles.
long band_cost(const TileRuns& runs, int height, int rect_cost) {
  long cost = 0;
  for_each_bridged(runs, height, rect_cost, [&](int first, int end) {
    cost += static_cast<long>(end - first) * DamageMask::TILE * height + rect_cost;
  });
  return cost;
}

}  // namespace

// With rectangles free, rows join only where they are alike and no gap is filled.
QRegion DamageMask::region() const { return repaint_region(0); }

QRegion DamageMask::repaint_region(int rect_cost) const {
  rect_cost = std::max(0, rect_cost);
  // Tile rows from the top, each joining the band above it when the band's rectangles grown over
  // both cost no more than the two apart.
  std::vector<QRect> rects;
  TileRuns band, runs, joined;
  int band_top = 0, band_rows = 0;
  const auto close_band = [&] {
    if (band_rows == 0) return;
    const int y = band_top * TILE, h = std::min(band_rows * TILE, _height - y);
    for_each_bridged(band, band_rows * TILE, rect_cost, [&](int first, int end) {
      rects.emplace_back(first * TILE, y, std::min(end * TILE, _width) - first * TILE, h);
    });
    band.clear();
    band_rows = 0;
  };
  for (int ty = 0; ty < _rows; ++ty) {
    runs.clear();
    const std::uint8_t* row = _tiles.data() + static_cast<std::size_t>(ty) * _cols;
    for (int tx = 0; tx < _cols;) {
      if (!(row[tx] & MARKED)) {
        ++tx;
        continue;
      }
      const int first = tx;
      while (tx < _cols && (row[tx] & MARKED)) ++tx;
      runs.emplace_back(first, tx);
    }
    if (runs.empty()) {
      close_band();
      continue;
    }
    if (band_rows > 0) {
      unite(band, runs, joined);
      const long together = band_cost(joined, (band_rows + 1) * TILE, rect_cost);
      const long apart = band_cost(band, band_rows * TILE, rect_cost) + band_cost(runs, TILE, rect_cost);
      if (together <= apart) {
        band.swap(joined);
        ++band_rows;
        continue;
      }
      close_band();
    }
    band = runs;
    band_top = ty;
    band_rows = 1;
  }
  close_band();
  QRegion region;
  if (!rects.empty()) region.setRects(rects.data(), static_cast<int>(rects.size()));
  return region;
}

}  // namespace ostrel
