#pragma once
// Filled antialiased discs painted straight into a 32-bit image, each in one opaque colour:
// the orb's particles and the background dots, a few hundred small discs a frame.
//
// Design note: QPainter fills a disc by flattening its outline into a polygon and rasterising
// that, a few microseconds per dot, most of the toolkit's share of a frame. Here a pixel's
// coverage is the disc's area inside it, integrated over 8 sub-rows per pixel row, each with
// the exact overlap of its chord with the pixel; only the disc's bounding pixels are visited.
#include <QImage>
#include <QRegion>
#include <QRgb>

#include <span>

#include "ui/paint/clip_rows.h"

namespace ostrel {

struct DiscSpec {
  double cx, cy, r;  // image pixels; pixel (x, y) covers [x, x + 1) x [y, y + 1)
  QRgb colour;       // opaque
};

// Whether paint_discs can write into this image (the 32-bit RGB formats).
bool disc_raster_supports(const QImage& image);

// The discs one after the other, like QPainter::drawEllipse(QPointF(cx, cy), r, r) with an
// antialiased solid brush and no pen. With a clip region (image pixels), only the pixels
// inside it are written; an empty clip writes anywhere in the image. Discs with r <= 0, a radius
// over 4096 px or a centre that is not finite are left out. Not thread safe for the same image.
void paint_discs(QImage& image, std::span<const DiscSpec> discs, const QRegion& clip = QRegion());
// The same inside rows already taken from a clip (built for this image).
void paint_discs(QImage& image, std::span<const DiscSpec> discs, const ClipRows& rows);

}  // namespace ostrel
