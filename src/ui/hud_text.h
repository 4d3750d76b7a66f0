#pragma once
// One line of text drawn at a point, as the canvas and the side panels draw their labels.
// The shaped glyph runs of each text and font are kept (per thread, at most 512), since the
// HUD draws the same few dozen texts every frame. Painting threads only (the UI thread here).
#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

#include <vector>

class QPainter;

namespace ostrel {

// Where a text item sits relative to its point: centred, or with its left or right end there
// (vertically centred in every case).
enum class TextAnchor { Center, West, East };
void draw_text(QPainter& c, double x, double y, const QString& text, const QFont& font, const QColor& colour,
               TextAnchor anchor = TextAnchor::Center);

// A text draw_text drew, with the box of its ink in the coordinates it was given.
struct DrawnText {
  QString text;
  QRectF ink;
};
// While `into` is set, every draw_text on the calling thread also appends what it drew there
// (a test's view of where the painting put its texts); nullptr stops it. The caller keeps the
// vector alive until then.
void record_drawn_texts(std::vector<DrawnText>* into);

}  // namespace ostrel
