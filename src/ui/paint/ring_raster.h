#pragma once
// Circle outlines and open arcs painted straight into an RGB32 image, antialiased, in one
// opaque colour: the orb's rings and arcs, which are most of a frame's pixels.
//
// Design note: QPainter strokes a wide antialiased circle by flattening it into a polygon and
// rasterising that with coverage; for the orb's two dozen large rings that was most of a
// frame's time. The rings here are plain annuli, so each pixel near one gets its coverage from
// its centre's distance to the circle (the overlap of the pixel's 1-px span with the stroke),
// and only the pixels of the band are visited.
#include <QImage>
#include <QRegion>
#include <QRgb>

#include <cstdint>
#include <list>
#include <span>
#include <unordered_map>
#include <vector>

#include "ui/paint/clip_rows.h"

namespace ostrel {

// Whether paint_ring can write into this image (32-bit RGB formats).
bool ring_raster_supports(const QImage& image);

// An outline of the circle of `radius` around (cx, cy), `width` px wide and centred on the
// circle, like QPainter::drawEllipse with a pen of that width; an arc when extent_deg < 360:
// from start_deg over extent_deg degrees counter-clockwise from 3 o'clock, flat ends, like
// QPainter::drawArc. Pixel (x, y) has its centre at (x + 0.5, y + 0.5).
void paint_ring(QImage& image, double cx, double cy, double radius, double width, QRgb colour, double start_deg = 0.0,
                double extent_deg = 360.0);

// Several rings and arcs, painted as paint_ring would paint them one after the other (the same
// picture), but row by row, so that the rows where they overlap are fetched once. With a clip
// region (image pixels), only the pixels inside it are written; an empty clip writes anywhere.
struct RingSpec {
  double cx, cy, radius, width;
  QRgb colour;
  double start_deg = 0.0, extent_deg = 360.0;
  bool keep = false;  // a whole ring that recurs from frame to frame: its coverage is worth keeping
};

// The pixels' weights of whole rings marked `keep` and centred on a pixel corner, kept for the
// rings of the same radius and width painted again (anywhere, in any colour, over any pixels):
// painting one is then a blend per pixel, without the square root and clamps of its coverage.
// Around a pixel corner a ring's weights mirror exactly left to right and top to bottom, so
// only the quarter right of and below the centre is kept: a quarter of the memory. The least
// recently used of at most `capacity` ring sizes are kept. Not thread safe: one painting thread.
class RingCoverageCache {
 public:
  explicit RingCoverageCache(std::size_t capacity = 160);

  // Row y at or below the centre (the centre's corner is 0, 0); row -1 - y above it mirrors it.
  struct Row {
    int left = 0, right = -1;  // its pixels x in [left, right], 0 <= left; x = -1 - x' mirrors x'
    int offset = 0;            // the weight of pixel `left`
  };
  struct Entry {
    float a = 0, b = 0;  // the stroke from radius a to b, image pixels
    std::vector<Row> rows;
    std::vector<std::uint16_t> weights;  // 0..256 per pixel of the rows
  };
  // The weights of the stroke from radius a to b. The entry stays valid while fewer than
  // capacity() further sizes are asked for; a caller holding several at once asks for at most
  // capacity() of them.
  const Entry& coverage(float a, float b);
  std::size_t size() const { return _entries.size(); }
  std::size_t capacity() const { return _capacity; }

 private:
  std::size_t _capacity;
  std::list<Entry> _entries;  // the most recently used first; an entry stays put while others move
  std::unordered_map<std::uint64_t, std::list<Entry>::iterator> _index;  // by the bits of a and b
};

void paint_rings(QImage& image, std::span<const RingSpec> rings, const QRegion& clip = QRegion(),
                 RingCoverageCache* cache = nullptr);
// The same inside rows already taken from a clip (built for this image).
void paint_rings(QImage& image, std::span<const RingSpec> rings, const ClipRows& rows,
                 RingCoverageCache* cache = nullptr);

}  // namespace ostrel
