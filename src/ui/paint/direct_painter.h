#pragma once
// Painting straight into the pixels a QPainter paints on, and the one place that reaches them.
//
// QPainter hides its device behind its paint engine; QPaintEngine::paintDevice() gives it back.
// While a widget repaints, that device is the window's backing store: on the raster backing
// stores Qt uses (X11/xcb, Wayland, offscreen, Windows, macOS without layers) a QImage, and the
// engine's system clip is the region being repainted. The painters here write into that image
// only when every condition of direct_target() holds; on any other device (a pixmap, an OpenGL
// or layer-backed store, a printer), a clip set on the painter, a rotation or shear, or a format
// other than 32-bit RGB, they draw through the painter itself, with the same picture to within
// QPainter's own antialiasing. Nothing else in the program reaches for the device.
//
// UI thread only (the painter's thread).
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QRgb>

#include <optional>
#include <vector>

#include "ui/paint/clip_rows.h"
#include "ui/paint/disc_raster.h"
#include "ui/paint/line_raster.h"
#include "ui/paint/ring_raster.h"

namespace ostrel {

// The image a painter paints on, with the way logical points land on its pixels.
struct DirectTarget {
  QImage* image = nullptr;
  double scale = 1.0;     // device pixels per logical pixel, the same on both axes
  double dx = 0, dy = 0;  // where the logical origin lands, in device pixels
  QRegion clip;           // the engine's system clip in device pixels; empty when all is painted
};

// The painter's image when its pixels can be written directly: a 32-bit RGB image reached
// through the painter's engine, no clip set on the painter, and a device transform that only
// moves and scales, equally on both axes. Nothing otherwise.
std::optional<DirectTarget> direct_target(QPainter& c);

// Rings, arcs and discs go straight into the painter's pixels when direct_target() gives them;
// they are gathered until flush() and painted together, inside the painter's system clip (the
// region being repainted), in the order they were added. Otherwise they are drawn through the
// painter at once. Anything drawn through the painter itself between them must come after a
// flush(). The painter and the cache must outlive this object.
class DirectPainter {
 public:
  DirectPainter(QPainter& c, RingCoverageCache* cache);
  ~DirectPainter() { flush(); }
  DirectPainter(const DirectPainter&) = delete;
  DirectPainter& operator=(const DirectPainter&) = delete;

  // Whether the shapes go straight into the pixels (false: through the painter).
  bool direct() const { return _target.has_value(); }

  // A ring or arc in logical pixels.
  void add(const RingSpec& s);
  // A filled antialiased disc in logical pixels, in an opaque colour.
  void add_disc(double x, double y, double r, QRgb colour);
  // A scan line from (0, y) to (width, y + rise) in logical pixels, at once; false, having
  // painted nothing, when it must be drawn through the painter (see ScanLineRaster).
  bool add_scan_line(ScanLineRaster& raster, double y, int width, int rise, QRgb colour);
  // Paints what has been gathered; before anything else is drawn over it.
  void flush();

 private:
  void ensure_rows();

  QPainter& _c;
  RingCoverageCache* _cache;
  std::optional<DirectTarget> _target;
  std::optional<ClipRows> _rows;   // the clip's pixels row by row
  std::vector<RingSpec> _pending;  // rings or discs are pending, never both
  std::vector<DiscSpec> _discs;
};

}  // namespace ostrel
