/*
 * Paints a button from the look its owner supplies and turns mouse and key input into clicked().
 * set_look() stores the look and queues a repaint, and paintEvent() layers background, fill,
 * corner marks, focus ring and texts in that order. A mouse click needs a press and then a release
 * over the button, linked by pressed_, while a key clicks on its press.
 */
#include "ui/hud_button.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/hud_palette.h"

namespace ostrel {

HudButton::HudButton(QSize size, QWidget* parent) : QWidget(parent) {
  setFixedSize(size);
  setCursor(Qt::PointingHandCursor);
  // Tab only: a click on a button leaves the keyboard focus where it was (the input bar).
  setFocusPolicy(Qt::TabFocus);
  // Promises Qt that paintEvent() covers the whole rectangle. HudCanvas::region_in_view() relies
  // on it too and leaves out the canvas behind, so the background fill must stay.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void HudButton::set_look(HudButtonLook look) {
  look_ = std::move(look);
  update();
}

// size must be that of the button that gets the look: the text is anchored at half of it, and a
// static method has no widget to ask.
HudButtonLook HudButton::centred(QColor background, std::optional<QColor> fill, QColor mark, int leg, int line_width,
                                 const QString& text, const QFont& font, QColor text_color, QSize size) {
  HudButtonLook look{background, fill, mark, leg, line_width, {}};
  look.texts.push_back(
      {text, font, text_color, QPoint(size.width() / 2, size.height() / 2), HudButtonText::Anchor::centre});
  return look;
}

void HudButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int w = width();
  const int h = height();
  painter.fillRect(rect(), look_.background);
  if (look_.fill) painter.fillRect(rect(), *look_.fill);

  // Corner marks as filled bars, so a 2-px line lies wholly inside the canvas.
  const int leg = look_.leg;
  const int lw = std::max(1, look_.line_width);
  const QColor mark = look_.mark;
  painter.fillRect(0, 0, leg, lw, mark);
  painter.fillRect(0, 0, lw, leg, mark);
  painter.fillRect(w - leg, 0, leg, lw, mark);
  painter.fillRect(w - lw, 0, lw, leg, mark);
  painter.fillRect(0, h - lw, leg, lw, mark);
  painter.fillRect(0, h - leg, lw, leg, mark);
  painter.fillRect(w - leg, h - lw, leg, lw, mark);
  painter.fillRect(w - lw, h - leg, lw, leg, mark);

  // The keyboard focus: a solid 2-px ring 3 px inside the edges, in the brightest text colour
  // (a dotted line in the marks' colour was hard to find).
  if (hasFocus()) {
    const QColor cue = qcolor(C_TEXT);
    painter.fillRect(3, 3, w - 6, 2, cue);
    painter.fillRect(3, h - 5, w - 6, 2, cue);
    painter.fillRect(3, 3, 2, h - 6, cue);
    painter.fillRect(w - 5, 3, 2, h - 6, cue);
  }

  painter.setRenderHint(QPainter::TextAntialiasing);
  for (const HudButtonText& item : look_.texts) {
    painter.setFont(item.font);
    painter.setPen(item.color);
    const int span = std::max(w, h) * 2;  // room enough for any text on the canvas
    const int line = painter.fontMetrics().height();
    // The box is two line heights tall around at.y with the text centred vertically, so at.y marks
    // the middle of the line, not its baseline. The anchors differ only in where at.x falls in the
    // box.
    QRect box;
    Qt::Alignment align = Qt::AlignVCenter;
    switch (item.anchor) {
      case HudButtonText::Anchor::centre:
        box = QRect(item.at.x() - span / 2, item.at.y() - line, span, 2 * line);
        align |= Qt::AlignHCenter;
        break;
      case HudButtonText::Anchor::west:
        box = QRect(item.at.x(), item.at.y() - line, span, 2 * line);
        align |= Qt::AlignLeft;
        break;
      case HudButtonText::Anchor::east:
        box = QRect(item.at.x() - span, item.at.y() - line, span, 2 * line);
        align |= Qt::AlignRight;
        break;
    }
    painter.drawText(box, align | Qt::TextSingleLine, item.text);
  }
}

void HudButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    pressed_ = true;
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

// Qt sends the release to the widget that took the press, even if the pointer has left it; the
// rect() test lets the user cancel by dragging off.
void HudButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && pressed_) {
    pressed_ = false;
    event->accept();
    if (rect().contains(event->position().toPoint())) emit clicked();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void HudButton::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // A held key clicks once; its repeats are still accepted so that they do not travel on to
      // the parent.
      if (!event->isAutoRepeat()) emit clicked();
      event->accept();
      return;
    default: QWidget::keyPressEvent(event);
  }
}

void HudButton::focusInEvent(QFocusEvent* event) {
  update();
  QWidget::focusInEvent(event);
}

void HudButton::focusOutEvent(QFocusEvent* event) {
  update();
  QWidget::focusOutEvent(event);
}

}  // namespace ostrel
