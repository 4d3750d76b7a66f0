#pragma once
// A coarse map of a surface's pixels in square tiles: which parts of a frame must be painted
// again. Shapes mark the tiles they may touch (always a superset of their pixels); the marked
// tiles become a QRegion to repaint, or answer whether an item needs drawing at all.
//
// Coordinates are the surface's logical pixels. Not thread safe; the canvas uses it on the UI
// thread only.
#include <QRect>
#include <QRectF>
#include <QRegion>

#include <cstdint>
#include <vector>

namespace ostrel {

class DamageMask {
 public:
  static constexpr int TILE = 8;  // pixels per tile side

  DamageMask() = default;
  DamageMask(int width, int height);
  // The tiles that the region's rectangles touch.
  static DamageMask from_region(const QRegion& region, int width, int height);

  int width() const { return _width; }
  int height() const { return _height; }
  bool empty() const { return _marked == 0; }

  void mark_all();

  // How deep a shape lies in the frame's stack: a shape is left out of the tiles that an
  // opaque cover above it hides completely (the panels hide the background, the header and
  // footer bands hide everything but what is drawn on them).
  enum class Depth { Background, Middle, Top };
  // An opaque rectangle drawn over the background (a panel, band false) or over everything but
  // its own texts (a header or footer band). The tiles wholly inside it are covered at that level.
  void add_cover(const QRect& rect, bool band);

  // The tiles the rectangle touches (clipped to the surface).
  void mark(const QRectF& rect, Depth depth = Depth::Top);
  // A disc's bounding square, a little wider for antialiasing.
  void mark_circle(double cx, double cy, double r, Depth depth);
  // The tiles within `margin` of the segment.
  void mark_segment(double x0, double y0, double x1, double y1, double margin, Depth depth);
  // The annulus between `inner` and `outer` around (cx, cy).
  void mark_annulus(double cx, double cy, double inner, double outer, Depth depth);
  // The part of the annulus within half_width of the circle of `radius`, from start_deg over
  // extent_deg counter-clockwise from 3 o'clock.
  void mark_arc(double cx, double cy, double radius, double half_width, double start_deg, double extent_deg,
                Depth depth);

  // Whether any tile the rectangle touches is marked.
  bool touches(const QRectF& rect) const;
  // The marked tiles as a region, clipped to the surface.
  QRegion region() const;
  // What a frame repaints: the marked tiles and, on each tile row, the unmarked gaps of at most
  // `max_gap` tiles between them, in few rectangles. A superset of region().
  QRegion repaint_region(int max_gap = REPAINT_GAP) const;
  // Filling a gap of this many tiles costs less than one more rectangle for the painter's clip,
  // the ring painter's spans and the window system's copies.
  static constexpr int REPAINT_GAP = 6;

 private:
  void mark_tiles(int tx0, int ty0, int tx1, int ty1, Depth depth);
  bool tile_range(const QRectF& rect, int& tx0, int& ty0, int& tx1, int& ty1) const;
  QRegion runs_region(int max_gap) const;

  int _width = 0, _height = 0, _cols = 0, _rows = 0;
  std::vector<std::uint8_t> _tiles;  // bit 0 marked, bit 1 under a panel, bit 2 under a band
  int _marked = 0;
};

}  // namespace ostrel
