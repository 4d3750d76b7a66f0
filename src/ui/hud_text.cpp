// Texts drawn at a point with a cache of their shaped glyph runs.
#include "ui/hud_text.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QTextLayout>

#include <unordered_map>

namespace ostrel {

namespace {

// A text shaped once: its glyph runs (baseline at `ascent` below the top of the line), its
// advance and the font's vertical metrics. Shaping is most of what drawing a text costs, and
// the HUD draws the same few dozen texts every frame.
struct ShapedText {
  QList<QGlyphRun> runs;
  double advance = 0, ascent = 0, descent = 0, line_ascent = 0;
};

const ShapedText& shaped(const QString& text, const QFont& font) {
  // Painting happens on the UI thread; the cache is per thread all the same. Texts that change
  // every second (the clock, rates) come and go, so the cache is emptied when it grows large.
  thread_local std::unordered_map<QString, ShapedText> cache;
  QString key = font.key();
  key += QChar(0);
  key += text;
  if (auto found = cache.find(key); found != cache.end()) return found->second;
  if (cache.size() >= 512) cache.clear();
  ShapedText entry;
  const QFontMetricsF metrics(font);
  entry.advance = metrics.horizontalAdvance(text);
  entry.ascent = metrics.ascent();
  entry.descent = metrics.descent();
  QTextLayout layout(text, font);
  layout.setCacheEnabled(true);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  if (line.isValid()) {
    line.setLineWidth(1e6);
    line.setPosition(QPointF(0, 0));
    entry.line_ascent = line.ascent();
  }
  layout.endLayout();
  entry.runs = layout.glyphRuns();
  return cache.emplace(std::move(key), std::move(entry)).first->second;
}

thread_local std::vector<DrawnText>* recorder = nullptr;

}  // namespace

void record_drawn_texts(std::vector<DrawnText>* into) { recorder = into; }

void draw_text(QPainter& c, double x, double y, const QString& text, const QFont& font, const QColor& colour,
               TextAnchor anchor) {
  const ShapedText& shape = shaped(text, font);
  double left = x - shape.advance / 2;
  if (anchor == TextAnchor::West) left = x;
  if (anchor == TextAnchor::East) left = x - shape.advance;
  // Vertically centred on y: the baseline sits half the font's height below the top.
  const double baseline = y - (shape.ascent + shape.descent) / 2 + shape.ascent;
  c.setPen(colour);
  const QPointF origin(left, baseline - shape.line_ascent);
  for (const QGlyphRun& run : shape.runs) c.drawGlyphRun(origin, run);
  if (recorder) recorder->push_back({text, QFontMetricsF(font).tightBoundingRect(text).translated(left, baseline)});
}

}  // namespace ostrel
