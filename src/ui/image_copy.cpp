#include "ui/image_copy.h"

#include <QPaintEngine>
#include <QRegion>

#include <cmath>
#include <cstring>

namespace ostrel {

namespace {

bool is_32_bit(const QImage& image) {
  const QImage::Format f = image.format();
  return f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 || f == QImage::Format_ARGB32_Premultiplied;
}

}  // namespace

void copy_image(QPainter& c, QPoint at, const QImage& picture) {
  QPaintEngine* engine = c.paintEngine();
  QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
  const QTransform to_device = c.deviceTransform();
  const double dpr = picture.devicePixelRatio();
  const double left = to_device.dx() + at.x() * to_device.m11();
  const double top = to_device.dy() + at.y() * to_device.m22();
  const bool direct = device && device->devType() == QInternal::Image && !c.hasClipping() &&
                      to_device.type() <= QTransform::TxScale && to_device.m11() == dpr && to_device.m22() == dpr &&
                      left == std::floor(left) && top == std::floor(top);
  auto* target = direct ? static_cast<QImage*>(device) : nullptr;
  if (!target || !is_32_bit(*target) || picture.format() != QImage::Format_RGB32) {
    c.drawImage(at, picture);
    return;
  }
  const QPoint offset(static_cast<int>(left), static_cast<int>(top));
  const QRect placed = picture.rect().translated(offset) & target->rect();
  const QRegion clip = engine->systemClip();
  const QRegion area = clip.isEmpty() ? QRegion(placed) : clip & placed;
  const qsizetype target_stride = target->bytesPerLine();
  uchar* const bits = target->bits();
  for (const QRect& rect : area) {
    const qsizetype bytes = static_cast<qsizetype>(rect.width()) * 4;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
      const uchar* from = picture.constScanLine(y - offset.y()) + static_cast<qsizetype>(rect.left() - offset.x()) * 4;
      std::memcpy(bits + y * target_stride + static_cast<qsizetype>(rect.left()) * 4, from, bytes);
    }
  }
}

}  // namespace ostrel
