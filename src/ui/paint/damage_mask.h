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
  // What a frame repaints: the marked tiles, in few rectangles. Neighbouring tile rows share
  // rectangles, and gaps between marked tiles are filled, wherever the pixels added cost no
  // more than the rectangles saved. A superset of region().
  QRegion repaint_region(int rect_cost = REPAINT_RECT_COST) const;
  // What one more rectangle costs, in pixels repainted: the painter's clip and the painters'
  // spans take a little per rectangle, and the window system a request per rectangle (the
  // toolkit puts a region on the screen one rectangle at a time, each checked against every
  // rectangle of the clip). On one tile row this fills gaps of up to 6 tiles.
  static constexpr int REPAINT_RECT_COST = 6 * TILE * TILE;

 private:
  void mark_tiles(int tx0, int ty0, int tx1, int ty1, Depth depth);
  bool tile_range(const QRectF& rect, int& tx0, int& ty0, int& tx1, int& ty1) const;

  int _width = 0, _height = 0, _cols = 0, _rows = 0;
  std::vector<std::uint8_t> _tiles;  // bit 0 marked, bit 1 under a panel, bit 2 under a band
  int _marked = 0;
};

}  // namespace ostrel
