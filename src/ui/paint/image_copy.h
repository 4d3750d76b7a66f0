#pragma once
// Copying an opaque picture into what a painter paints, without the toolkit's image drawing.
//
// Design note: QPainter::drawImage through a clip of many rectangles hands the blend to the
// toolkit's worker threads once the clip has more than about a hundred spans, which the
// canvas's repaint regions always have: a dozen threads woken for every card and band a frame
// repaints, for a copy of a few tiles. Straight row copies do the same work on the painting
// thread. UI thread only (the painter's thread).
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRgb>

#include <optional>
#include <vector>

namespace ostrel {

// An opaque 32-bit picture that is copied often, with its rows of a single colour found once:
// those are filled rather than copied, which reads nothing (the canvas's background is such
// rows but for the grid's). Plain value.
class OpaqueLayer {
 public:
  OpaqueLayer() = default;
  explicit OpaqueLayer(QImage picture);

  const QImage& image() const { return _image; }
  // The colour of every pixel of row y, when the row has only one.
  std::optional<QRgb> plain_row(int y) const {
    if (y < 0 || y >= static_cast<int>(_plain.size()) || !_plain[y]) return std::nullopt;
    return _colour[y];
  }

 private:
  QImage _image;
  std::vector<bool> _plain;
  std::vector<QRgb> _colour;
};

// Copies `picture` (device pixels, its top left at the logical point `at`) into what the painter
// paints, inside the painter's system clip: row copies when the painter paints a 32-bit image
// without a clip of its own, through a whole-pixel offset at the picture's density; through
// QPainter::drawImage otherwise. The picture is opaque: its pixels replace the target's.
void copy_image(QPainter& c, QPoint at, const QImage& picture);
void copy_image(QPainter& c, QPoint at, const OpaqueLayer& layer);

}  // namespace ostrel
