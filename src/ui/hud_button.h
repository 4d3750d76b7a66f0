#pragma once
// The HUD's flat canvas buttons: a filled canvas framed by four corner marks (two short lines at
// each corner, one along each edge) with one or more texts. The owner describes the whole look
// and hands it over whenever the button's state changes; the button then repaints itself.
// Keyboard: Tab reaches the button (a click does not take the focus away from where it is), and
// Space, Return or keypad Enter press it; while it has the focus a thin dotted line inside its
// edges shows it. UI thread only.
#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

namespace ostrel {

// One text drawn on a button, anchored at a point of the canvas.
struct HudButtonText {
  enum class Anchor { centre, west, east };  // the point is the text's centre, left or right edge
  QString text;
  QFont font;
  QColor color;
  QPoint at;
  Anchor anchor = Anchor::centre;
};

struct HudButtonLook {
  QColor background;           // the canvas
  std::optional<QColor> fill;  // a rectangle filled over the whole canvas, when set
  QColor mark;                 // corner marks
  int leg = 6;                 // length of each mark line
  int line_width = 1;
  std::vector<HudButtonText> texts;
};

class HudButton : public QWidget {
  Q_OBJECT

 public:
  // A fixed-size canvas with a hand cursor, reached by Tab only.
  HudButton(QSize size, QWidget* parent);

  // Replaces the look and repaints.
  void set_look(HudButtonLook look);
  const HudButtonLook& look() const { return look_; }

  // The look of the common case: one text centred on the canvas.
  static HudButtonLook centred(QColor background, std::optional<QColor> fill, QColor mark, int leg, int line_width,
                               const QString& text, const QFont& font, QColor text_color, QSize size);

 signals:
  void clicked();  // a left press and release inside the canvas

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  HudButtonLook look_;
  bool pressed_ = false;
};

}  // namespace ostrel
