/*
 * Gathers rings and discs in device pixels and writes them into the QImage under a QPainter, or
 * draws them through the painter at once when that image cannot be reached. The constructor picks
 * the route once, so the painter's transform and clip must not change while shapes are added. A
 * shape of the other kind, a directly written scan line, flush() or destruction paints what is
 * pending, which keeps the order of the calls.
 */
#include "ui/paint/direct_painter.h"

#include <QPaintEngine>

#include "ui/paint/pixel_blend.h"

namespace ostrel {

std::optional<DirectTarget> direct_target(QPainter& c) {
  QPaintEngine* engine = c.paintEngine();
  QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
  if (!device || device->devType() != QInternal::Image || c.hasClipping()) return std::nullopt;
  // The devType() test above is what makes this downcast valid.
  auto* image = static_cast<QImage*>(device);
  const QTransform to_device = c.deviceTransform();
  // Transform types are ordered, so this admits translation too; equal positive factors keep
  // circles round and exclude mirroring.
  if (!is_32_bit_rgb(*image) || to_device.type() > QTransform::TxScale || to_device.m11() != to_device.m22() ||
      to_device.m11() <= 0)
    return std::nullopt;
  return DirectTarget{image, to_device.m11(), to_device.dx(), to_device.dy(), engine->systemClip()};
}

namespace {

void fill_circle(QPainter& c, double x, double y, double r, const QColor& colour) {
  c.setPen(Qt::NoPen);
  c.setBrush(colour);
  c.drawEllipse(QPointF(x, y), r, r);
}

}  // namespace

DirectPainter::DirectPainter(QPainter& c, RingCoverageCache* cache) : _c(c), _cache(cache), _target(direct_target(c)) {
  if (_target && !(ring_raster_supports(*_target->image) && disc_raster_supports(*_target->image))) _target.reset();
}

void DirectPainter::add(const RingSpec& s) {
  if (_target) {
    // Discs added earlier must lie under this ring.
    if (!_discs.empty()) flush();
    const DirectTarget& t = *_target;
    // With scale 2 and dx 10, cx 30 lands on 70 and width 1.5 becomes 3; angles need no mapping.
    _pending.push_back(RingSpec{s.cx * t.scale + t.dx, s.cy * t.scale + t.dy, s.radius * t.scale, s.width * t.scale,
                                s.colour, s.start_deg, s.extent_deg, s.keep});
    return;
  }
  _c.setBrush(Qt::NoBrush);
  if (s.extent_deg >= 360.0) {
    _c.setPen(QPen(QColor::fromRgb(s.colour), s.width));
    _c.drawEllipse(QPointF(s.cx, s.cy), s.radius, s.radius);
    return;
  }
  _c.setPen(QPen(QColor::fromRgb(s.colour), s.width, Qt::SolidLine, Qt::FlatCap));
  // drawArc() counts in sixteenths of a degree, so 22.55 degrees becomes 360 after truncation.
  _c.drawArc(QRectF(s.cx - s.radius, s.cy - s.radius, 2.0 * s.radius, 2.0 * s.radius),
             static_cast<int>(s.start_deg * 16), static_cast<int>(s.extent_deg * 16));
}

void DirectPainter::add_disc(double x, double y, double r, QRgb colour) {
  if (_target) {
    if (!_pending.empty()) flush();
    const DirectTarget& t = *_target;
    _discs.push_back(DiscSpec{x * t.scale + t.dx, y * t.scale + t.dy, r * t.scale, colour});
    return;
  }
  fill_circle(_c, x, y, r, QColor::fromRgb(colour));
}

bool DirectPainter::add_scan_line(ScanLineRaster& raster, double y, int width, int rise, QRgb colour) {
  if (!_target || _target->scale != 1.0 || _target->dx != 0.0 || _target->dy != 0.0 || _target->image->width() != width)
    return false;
  flush();
  // flush() builds the rows only when shapes were pending.
  ensure_rows();
  return raster.paint(*_target->image, y, rise, colour, *_rows);
}

void DirectPainter::flush() {
  if (_target && (!_pending.empty() || !_discs.empty())) ensure_rows();
  if (_target && !_pending.empty()) paint_rings(*_target->image, _pending, *_rows, _cache);
  if (_target && !_discs.empty()) paint_discs(*_target->image, _discs, *_rows);
  _pending.clear();
  _discs.clear();
}

void DirectPainter::ensure_rows() {
  // Once for all the paints.
  if (!_rows) _rows.emplace(_target->clip, _target->image->rect(), 0, _target->image->height() - 1);
}

}  // namespace ostrel
