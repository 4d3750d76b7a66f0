#pragma once
// The canvas's scan lines painted straight into a 32-bit image: a line without antialiasing
// from (0, y) to (width, y + rise), `width` being the image's, with exactly the pixels
// QPainter::drawLine paints for it with a 1-px solid pen.
//
// Design note: QPainter's line stroker checks a clip of many rectangles pixel by pixel; the
// two scan lines through a frame's repaint region took about 60 us of the frame. For such a
// line the stroker puts one pixel in each column, in a row that depends only on where the line
// starts in whole pixels and 64ths: each 64th's rows are taken once from QPainter itself (on
// an image as wide as the one painted, so that it ends where the real one ends) and replayed
// into the clip's spans.
//
// Not thread safe: one painting thread.
#include <QImage>
#include <QRgb>

#include <cstdint>
#include <vector>

#include "ui/paint/clip_rows.h"

namespace ostrel {

class ScanLineRaster {
 public:
  // Paints the line inside `rows` (the image's pixels). False, having painted nothing, when the
  // line is not one this painter can reproduce: an image that is not 32-bit, a start above the
  // image or not a number, a line that reaches the image's bottom row (QPainter then clips it
  // there, which moves its pixels), a rise that is not small. The caller then draws it with
  // QPainter.
  bool paint(QImage& image, double y, int rise, QRgb colour, const ClipRows& rows);

 private:
  struct Pattern {
    int width = 0, rise = 0, sixty_fourth = -1;
    std::vector<std::int16_t> rows;  // per column: the pixel's row below the start's whole row, or -1
  };
  const Pattern& pattern(int width, int rise, int sixty_fourth);

  std::vector<Pattern> _patterns;  // at most 64, the oldest dropped first
};

}  // namespace ostrel
