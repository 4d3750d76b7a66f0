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

namespace ostrel {

// Copies `picture` (device pixels, its top left at the logical point `at`) into what the painter
// paints, inside the painter's system clip: row copies when the painter paints a 32-bit image
// without a clip of its own, through a whole-pixel offset at the picture's density; through
// QPainter::drawImage otherwise. The picture is opaque: its pixels replace the target's.
void copy_image(QPainter& c, QPoint at, const QImage& picture);

}  // namespace ostrel
