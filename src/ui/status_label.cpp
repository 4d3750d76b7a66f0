#include "ui/status_label.h"

#include <QFontMetrics>
#include <QPainter>

namespace ostrel {

QStringList break_status_text(const QString& text, const QFontMetrics& metrics, int width, int max_lines) {
  QStringList lines;
  QString rest = text;
  while (!rest.isEmpty() && static_cast<int>(lines.size()) < max_lines - 1 && metrics.horizontalAdvance(rest) > width) {
    // The longest head that fits, ending before a space; a separator at the break is dropped
    // rather than left dangling at a line's end or start.
    int cut = -1;
    for (int at = rest.indexOf(QLatin1Char(' ')); at > 0; at = rest.indexOf(QLatin1Char(' '), at + 1)) {
      if (metrics.horizontalAdvance(rest.left(at)) > width) break;
      cut = at;
    }
    if (cut < 0) break;  // one word wider than the line: cut below
    QString head = rest.left(cut).trimmed();
    rest = rest.mid(cut).trimmed();
    if (head.endsWith(QStringLiteral("·"))) head = head.chopped(1).trimmed();
    if (rest.startsWith(QStringLiteral("·"))) rest = rest.mid(1).trimmed();
    lines.push_back(head);
  }
  if (!rest.isEmpty() || lines.isEmpty()) lines.push_back(metrics.elidedText(rest, Qt::ElideRight, width));
  return lines;
}

StatusLabel::StatusLabel(QWidget* parent, const QColor& colour, const QColor& background, const QFont& font,
                         int max_lines)
    : QLabel(parent), _colour(colour), _background(background), _max_lines(max_lines < 1 ? 1 : max_lines) {
  setFont(font);
}

QStringList StatusLabel::shown_lines() const { return break_status_text(text(), fontMetrics(), width(), _max_lines); }

int StatusLabel::lines_height() const { return fontMetrics().lineSpacing() * _max_lines + 2; }

void StatusLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), _background);
  painter.setPen(_colour);
  painter.setFont(font());
  const QStringList lines = shown_lines();
  const int line_h = fontMetrics().lineSpacing();
  // A single line stays centred as before; two or more fill from the top.
  int y = lines.size() == 1 ? (height() - line_h) / 2 : 1;
  for (const QString& line : lines) {
    painter.drawText(QRect(0, y, width(), line_h), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
    y += line_h;
  }
}

}  // namespace ostrel
