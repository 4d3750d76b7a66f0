#include "ui/paint/canvas_scene.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace ostrel {

namespace {

using Depth = DamageMask::Depth;

// Antialiasing reaches half a pixel past a stroke; one more keeps rounding of the centre safe.
constexpr double STROKE_MARGIN = 1.5;

bool same_ring(const RingSpec& a, const RingSpec& b) {
  return a.cx == b.cx && a.cy == b.cy && a.radius == b.radius && a.width == b.width && a.colour == b.colour &&
         a.start_deg == b.start_deg && a.extent_deg == b.extent_deg;
}

void mark_ring(DamageMask& mask, const RingSpec& ring) {
  const double half = ring.width / 2 + STROKE_MARGIN;
  mask.mark_arc(ring.cx, ring.cy, ring.radius, half, ring.start_deg, ring.extent_deg, Depth::Middle);
}

// Whole rings gathered before their tiles are marked: each as the band of radii it covers around
// one shared centre (widened by its own centre's distance from it, so that the band holds the
// ring), and bands that overlap marked as one annulus. The halo's rings lie over each other and a
// ring that moved a pixel overlaps where it was, so a frame marks a few annuli instead of dozens.
class RingBands {
 public:
  RingBands(double cx, double cy) : _cx(cx), _cy(cy) {}

  // A ring or arc. An arc is marked at once along its extent, and so is a ring when the shared
  // centre is not a usable value.
  void add(DamageMask& mask, const RingSpec& ring) {
    const double off = std::hypot(ring.cx - _cx, ring.cy - _cy);
    if (ring.extent_deg < 360.0 || !std::isfinite(off)) {
      mark_ring(mask, ring);
      return;
    }
    const double half = ring.width / 2 + STROKE_MARGIN + off;
    // A broken value marks nothing (it paints nothing either), and never reaches the sort.
    if (std::isfinite(ring.radius) && std::isfinite(half)) _bands.emplace_back(ring.radius - half, ring.radius + half);
  }

  void mark(DamageMask& mask) {
    std::sort(_bands.begin(), _bands.end());
    for (std::size_t i = 0; i < _bands.size();) {
      auto [inner, outer] = _bands[i];
      for (++i; i < _bands.size() && _bands[i].first <= outer; ++i) outer = std::max(outer, _bands[i].second);
      mask.mark_annulus(_cx, _cy, inner, outer, Depth::Middle);
    }
    _bands.clear();
  }

 private:
  double _cx, _cy;
  std::vector<std::pair<double, double>> _bands;  // inner and outer radius
};

void mark_dot(DamageMask& mask, const SceneDot& dot, Depth depth) { mask.mark_circle(dot.x, dot.y, dot.r, depth); }

void mark_line(DamageMask& mask, const SceneLine& line) {
  mask.mark_segment(line.x0, line.y0, line.x1, line.y1, 2.0, Depth::Middle);
}

// Items compared in order: one that differs marks where it was and where it is. When the
// counts differ, the items from the first difference on are marked on both sides.
template <typename T, typename Same, typename Mark>
void mark_changed(DamageMask& mask, const std::vector<T>& before, const std::vector<T>& after, Same same, Mark mark) {
  const std::size_t common = std::min(before.size(), after.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (same(before[i], after[i])) continue;
    mark(mask, before[i]);
    mark(mask, after[i]);
  }
  for (std::size_t i = common; i < before.size(); ++i) mark(mask, before[i]);
  for (std::size_t i = common; i < after.size(); ++i) mark(mask, after[i]);
}

void mark_block(DamageMask& mask, const SceneBlock& before, const SceneBlock& after, Depth depth) {
  if (before == after) return;
  mask.mark(QRectF(before.rect), depth);
  mask.mark(QRectF(after.rect), depth);
}

}  // namespace

Fingerprint& Fingerprint::add_bytes(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) mix(bytes[i]);
  return *this;
}

DamageMask damage_between(const CanvasScene& before, const CanvasScene& after) {
  DamageMask mask(after.size.width(), after.size.height());
  if (before.size != after.size || before.dpr != after.dpr) {
    mask.mark_all();
    return mask;
  }
  // A cover hides what is under it in both frames only when it stood still.
  if (before.panel_covers == after.panel_covers)
    for (const QRect& rect : after.panel_covers) mask.add_cover(rect, false);
  if (before.band_covers == after.band_covers)
    for (const QRect& rect : after.band_covers) mask.add_cover(rect, true);

  const double W = after.size.width();
  for (std::size_t i = 0; i < after.scan_y.size(); ++i) {
    if (before.scan_y[i] == after.scan_y[i]) continue;
    for (const double y : {before.scan_y[i], after.scan_y[i]})
      mask.mark_segment(0, y, W, y + 35, 2.0, Depth::Background);
  }
  const auto background_dot = [](DamageMask& m, const SceneDot& dot) { mark_dot(m, dot, Depth::Background); };
  const auto orb_dot = [](DamageMask& m, const SceneDot& dot) { mark_dot(m, dot, Depth::Middle); };
  mark_changed(mask, before.background_dots, after.background_dots, std::equal_to<>(), background_dot);

  const OrbScene &was = before.orb, &is = after.orb;
  RingBands bands(is.void_disc.x, is.void_disc.y);  // around the orb's centre
  const auto ring_band = [&bands](DamageMask& m, const RingSpec& ring) { bands.add(m, ring); };
  // Pulses grow every frame: when one changed, all are marked (their order shifts as they fade).
  const bool pulses_same =
      std::equal(was.pulses.begin(), was.pulses.end(), is.pulses.begin(), is.pulses.end(), same_ring);
  if (!pulses_same) {
    for (const RingSpec& ring : was.pulses) bands.add(mask, ring);
    for (const RingSpec& ring : is.pulses) bands.add(mask, ring);
  }
  mark_changed(mask, was.rings, is.rings, same_ring, ring_band);
  bands.mark(mask);
  mark_changed(mask, was.shell, is.shell, std::equal_to<>(), orb_dot);
  mark_changed(mask, was.arcs, is.arcs, same_ring, mark_ring);
  mark_changed(mask, was.core, is.core, std::equal_to<>(), orb_dot);
  mark_changed(mask, was.lines, is.lines, std::equal_to<>(), mark_line);
  if (!(was.void_disc == is.void_disc)) {
    mark_dot(mask, was.void_disc, Depth::Middle);
    mark_dot(mask, is.void_disc, Depth::Middle);
  }

  for (std::size_t i = 0; i < after.cards.size(); ++i) mark_block(mask, before.cards[i], after.cards[i], Depth::Middle);
  mark_block(mask, before.conversation_header, after.conversation_header, Depth::Middle);
  mark_block(mask, before.captions, after.captions, Depth::Middle);
  mark_block(mask, before.badge, after.badge, Depth::Top);
  return mask;
}

}  // namespace ostrel
