#include "ui/paint/line_raster.h"

#include <QPainter>

#include <utility>

#include "ui/paint/pixel_blend.h"

namespace ostrel {

namespace {

constexpr int MAX_RISE = 256;
constexpr std::size_t MAX_PATTERNS = 64;

}  // namespace

const ScanLineRaster::Pattern& ScanLineRaster::pattern(int width, int rise, int sixty_fourth) {
  for (const Pattern& p : _patterns)
    if (p.width == width && p.rise == rise && p.sixty_fourth == sixty_fourth) return p;
  if (_patterns.size() >= MAX_PATTERNS) _patterns.erase(_patterns.begin());
  // The line one row down from the top of a strip as wide as the image, and tall enough that
  // nothing clips it but the image's right edge, as in the image painted.
  const double start = 1.0 + sixty_fourth / 64.0;
  QImage strip(width, rise + 4, QImage::Format_RGB32);
  strip.fill(Qt::black);
  {
    QPainter c(&strip);
    c.setRenderHint(QPainter::Antialiasing, false);
    c.setPen(QPen(Qt::white, 1));
    c.drawLine(QPointF(0, start), QPointF(width, start + rise));
  }
  Pattern p;
  p.width = width;
  p.rise = rise;
  p.sixty_fourth = sixty_fourth;
  p.rows.assign(static_cast<std::size_t>(width), -1);
  for (int y = 0; y < strip.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(strip.constScanLine(y));
    for (int x = 0; x < width; ++x)
      if (row[x] != qRgb(0, 0, 0)) p.rows[x] = static_cast<std::int16_t>(y - 1);
  }
  _patterns.push_back(std::move(p));
  return _patterns.back();
}

bool ScanLineRaster::paint(QImage& image, double y, int rise, QRgb colour, const ClipRows& rows) {
  if (!is_32_bit_rgb(image) || !(y >= 0) || !(y < 32768) || rise < 0 || rise > MAX_RISE) return false;
  const int fixed = static_cast<int>(y * 64);  // the stroker's own truncation to 64ths
  const int top = fixed / 64;
  if (top + rise + 2 >= image.height()) return false;
  const Pattern& p = pattern(image.width(), rise, fixed % 64);
  uchar* const bits = image.bits();
  const qsizetype stride = image.bytesPerLine();
  // Columns left to right: the row changes every few dozen columns, and on a row the allowed
  // spans are walked once.
  int row_y = -1;
  const Span *span = nullptr, *end = nullptr;
  for (int x = 0; x < p.width; ++x) {
    if (p.rows[x] < 0) continue;
    if (top + p.rows[x] != row_y) {
      row_y = top + p.rows[x];
      const std::span<const Span> allowed = rows.row(row_y);
      span = first_meeting(allowed, x);
      end = allowed.data() + allowed.size();
    }
    while (span != end && span->right < x) ++span;
    if (span != end && span->left <= x) reinterpret_cast<QRgb*>(bits + row_y * stride)[x] = colour;
  }
  return true;
}

}  // namespace ostrel
