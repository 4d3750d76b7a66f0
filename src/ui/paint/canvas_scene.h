#pragma once
// One frame of the canvas reduced to the values that decide its pixels: where each moving
// item is and how it looks, and a fingerprint of every text block (what the text blocks show
// is the HUD's own business: it extends this scene, see HudScene). The canvas paints a frame
// from its scene; comparing two consecutive scenes gives the tiles whose pixels may differ,
// so a frame repaints only those (what stands still is neither drawn nor sent to the screen).
//
// Design note: caching whole layers as images was the obvious alternative, but almost every
// layer has a moving item under or over it (the scan lines cross every column, the pulse
// rings reach the cards), so a layer image would be re-composited over most of the frame
// anyway. Not painting what did not change costs nothing for the still parts.
//
// Plain values; built and compared on the UI thread.
#include <QColor>
#include <QRect>
#include <QRgb>
#include <QSize>

#include <array>
#include <cstddef>
#include <vector>

#include "ui/paint/damage_mask.h"
#include "ui/paint/ring_raster.h"

namespace ostrel {

// A filled antialiased disc.
struct SceneDot {
  double x, y, r;
  QRgb colour;
  bool operator==(const SceneDot&) const = default;
};

// An antialiased 1-px line.
struct SceneLine {
  double x0, y0, x1, y1;
  QRgb colour;
  bool operator==(const SceneLine&) const = default;
};

// The orb in logical pixels, in painting order: pulses, halo and field rings, shell
// particles, arcs, core particles (each with its spoke line when it has one), the void.
struct OrbScene {
  std::vector<RingSpec> pulses;
  std::vector<RingSpec> rings;  // halo and field rings
  std::vector<SceneDot> shell;
  std::vector<RingSpec> arcs;
  std::vector<SceneDot> core;
  std::vector<int> core_line_of;  // per core particle: index into lines, or -1
  std::vector<SceneLine> lines;
  SceneDot void_disc{};
};

// Text blocks and panels that change at times: a fingerprint of everything they show, and
// the rectangle they are drawn in (including glow and corner brackets).
struct SceneBlock {
  QRect rect;
  std::size_t fingerprint = 0;
  bool operator==(const SceneBlock&) const = default;
};

struct CanvasScene {
  QSize size;
  double dpr = 1.0;
  std::array<double, 2> scan_y{};  // the scan lines run from (0, y) to (W, y + 35)
  std::vector<SceneDot> background_dots;
  OrbScene orb;
  std::array<SceneBlock, 4> cards{};  // the left column's info cards
  SceneBlock conversation_header;     // the right column's title row
  SceneBlock captions;                // the name and state under the orb
  SceneBlock badge;                   // the status badge in the header band
  // Opaque rectangles: the cards and the conversation panel hide the background, the header
  // and footer bands hide everything below their texts.
  std::vector<QRect> panel_covers, band_covers;
};

// The tiles whose pixels may differ between a canvas showing `before` and one showing `after`
// (every tile when the surface changed).
DamageMask damage_between(const CanvasScene& before, const CanvasScene& after);

// A running fingerprint over values (FNV-1a over their bytes).
class Fingerprint {
 public:
  template <typename T>
  Fingerprint& add(const T& value) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    for (std::size_t i = 0; i < sizeof(T); ++i) mix(bytes[i]);
    return *this;
  }
  Fingerprint& add_bytes(const void* data, std::size_t size);
  std::size_t value() const { return _hash; }

 private:
  void mix(unsigned char byte) { _hash = (_hash ^ byte) * 1099511628211ull; }
  std::size_t _hash = 14695981039346656037ull;
};

}  // namespace ostrel
