#pragma once
// Small builders shared by the window's parts: a flat label in the HUD's colours, and a label
// that acts like a button. UI thread only.
#include <QString>

#include <functional>

class QFont;
class QLabel;
class QWidget;

namespace ostrel {

// "#rrggbb" of a palette constant, as a style sheet takes it.
QString hex(const char* colour);

// A left-aligned, vertically centred label with its own text and background colours, no border.
QLabel* make_hud_label(QWidget* parent, const QString& text, const char* colour, const char* background,
                       const QFont& font);

// Runs `action` on a left press over `widget` (labels have no click signal), and on Space,
// Return or keypad Enter while it has the keyboard focus; Tab reaches it.
void on_left_click(QWidget* widget, std::function<void()> action);

}  // namespace ostrel
