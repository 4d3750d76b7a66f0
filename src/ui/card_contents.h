#pragma once
// What an info card of the left column shows, laid out for its frame: the texts, level bars
// and rules of its rows, placed from the card's height. A card tall enough for its rows at
// their full size shows them as designed; a lower one scales its fonts and row pitch together
// down to a readable floor, and only a card too low even then drops rows, in a fixed order:
//   time:    seconds, weekday, date (the clock stays)
//   weather: third detail, second detail, city, first detail (the temperature stays)
//   system:  uptime, network, DISK, RAM, BATTERY (CPU stays)
//   health:  the last line first, up to the second (the first stays)
// Pure layout from fonts and texts; callable from the painting thread (the UI thread).
#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

#include <string>
#include <vector>

#include "ui/hud_text.h"
#include "ui/side_panels.h"

namespace ostrel {

struct CardText {
  QString text;
  QFont font;
  QColor colour;
  double x, y;  // the anchor point (see TextAnchor)
  TextAnchor anchor;
  int row;  // index into CardContents::rows
};

struct CardBar {
  int x, y, w, h;
  double percent;
  QColor colour;
  int row;
};

struct CardRule {
  int x, y, w;
  QColor colour;
};

struct CardContents {
  std::vector<std::string> rows;  // the rows kept, top to bottom
  double scale = 1.0;             // of fonts and row pitch, 1 as designed
  std::vector<CardText> texts;
  std::vector<CardBar> bars;
  std::vector<CardRule> rules;
};

inline constexpr double CARD_MIN_SCALE = 32 / 40.0;  // tried in 40ths; fonts stop at 8 pt
inline constexpr int CARD_MIN_FONT = 8;              // points

// The contents of card `index` (of panels::CARDS) at `place`; `uptime` the system card's
// uptime line.
CardContents card_contents(std::size_t index, const CardPlace& place, const LeftPanelSnapshot& snapshot,
                           const std::string& uptime);

// The area a text drawn by draw_text covers with ink (descenders and accents included).
QRectF text_ink_box(double x, double y, const QString& text, const QFont& font, TextAnchor anchor);

// Whether every text and bar lies inside the frame `place` (clear of its 1-px edge and above its
// foot), and rows do not run into each other.
bool card_contents_fit(const CardContents& contents, const CardPlace& place);

}  // namespace ostrel
