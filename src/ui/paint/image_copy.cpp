/*
 * Writes a picture straight into the image behind a painter when its pixels land exactly on that
 * image's pixels, and falls back to QPainter::drawImage otherwise. Both copy_image overloads end
 * in copy_rows. An OpaqueLayer scans its rows once at construction, so copy_rows can fill its
 * single-colour rows without reading the picture.
 */
#include "ui/paint/image_copy.h"

#include <QRegion>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui/paint/direct_painter.h"

namespace ostrel {

namespace {

void copy_rows(QPainter& c, QPoint at, const QImage& picture, const OpaqueLayer* layer) {
  const std::optional<DirectTarget> direct = direct_target(c);
  const double dpr = picture.devicePixelRatio();
  const double left = direct ? direct->dx + at.x() * direct->scale : 0;
  const double top = direct ? direct->dy + at.y() * direct->scale : 0;
  // Row copies cannot resample, so the scales must match and the offset be whole: x = 10 at scale
  // 2 with dx 0 gives pixel 20, while dx 0.5 gives 20.5 and takes the fallback.
  if (!direct || direct->scale != dpr || left != std::floor(left) || top != std::floor(top) ||
      picture.format() != QImage::Format_RGB32) {
    c.drawImage(at, picture);
    return;
  }
  QImage* const target = direct->image;
  const QPoint offset(static_cast<int>(left), static_cast<int>(top));
  const QRect placed = picture.rect().translated(offset) & target->rect();
  const QRegion& clip = direct->clip;
  // An empty clip means no restriction here, not that nothing is painted.
  const QRegion area = clip.isEmpty() ? QRegion(placed) : clip & placed;
  const qsizetype target_stride = target->bytesPerLine();
  uchar* const bits = target->bits();
  for (const QRect& rect : area) {
    const qsizetype bytes = static_cast<qsizetype>(rect.width()) * 4;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
      uchar* const to = bits + y * target_stride + static_cast<qsizetype>(rect.left()) * 4;
      // Rows are looked up in picture coordinates: with offset.y() at 10, target row 12 is picture
      // row 2.
      if (const auto colour = layer ? layer->plain_row(y - offset.y()) : std::nullopt) {
        std::fill_n(reinterpret_cast<QRgb*>(to), rect.width(), *colour);
        continue;
      }
      const uchar* from = picture.constScanLine(y - offset.y()) + static_cast<qsizetype>(rect.left() - offset.x()) * 4;
      std::memcpy(to, from, bytes);
    }
  }
}

}  // namespace

OpaqueLayer::OpaqueLayer(QImage picture) : _image(std::move(picture)) {
  // Other formats leave both vectors empty, so plain_row() returns nullopt for every row.
  if (_image.format() != QImage::Format_RGB32) return;
  _plain.assign(static_cast<std::size_t>(_image.height()), false);
  _colour.assign(static_cast<std::size_t>(_image.height()), 0);
  for (int y = 0; y < _image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(_image.constScanLine(y));
    const QRgb first = _image.width() > 0 ? row[0] : 0;
    _plain[y] = std::all_of(row, row + _image.width(), [first](QRgb pixel) { return pixel == first; });
    _colour[y] = first;
  }
}

void copy_image(QPainter& c, QPoint at, const QImage& picture) { copy_rows(c, at, picture, nullptr); }

void copy_image(QPainter& c, QPoint at, const OpaqueLayer& layer) { copy_rows(c, at, layer.image(), &layer); }

}  // namespace ostrel
