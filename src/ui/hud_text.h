#pragma once
// One line of text drawn at a point, as the canvas and the side panels draw their labels.
// The shaped glyph runs of each text and font are kept (per thread, at most 512), since the
// HUD draws the same few dozen texts every frame. Painting threads only (the UI thread here).
#include <QColor>
#include <QFont>
#include <QString>

class QPainter;

namespace ostrel {

// Where a text item sits relative to its point: centred, or with its left or right end there
// (vertically centred in every case).
enum class TextAnchor { Center, West, East };
void draw_text(QPainter& c, double x, double y, const QString& text, const QFont& font, const QColor& colour,
               TextAnchor anchor = TextAnchor::Center);

}  // namespace ostrel
