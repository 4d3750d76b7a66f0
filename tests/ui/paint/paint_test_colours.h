#pragma once
// The HUD's colours the painter is tested with, as the HUD's palette (ui/hud_palette.h, which
// the painter's tests do not see) defines them.
#include <QColor>

#include <algorithm>

namespace ostrel::testing {

inline constexpr const char* C_BG = "#020c0c";  // the canvas's background
inline QColor qcolor(const char* hex) { return QColor(QString::fromLatin1(hex)); }

// The palette's alpha colour: the triple darkened toward black by a/255.
inline QColor _ac(int r, int g, int b, double a) {
  const int alpha = std::clamp(static_cast<int>(a), 0, 255);
  const double f = alpha / 255.0;
  return QColor(static_cast<int>(r * f), static_cast<int>(g * f), static_cast<int>(b * f));
}

}  // namespace ostrel::testing
