#pragma once
// A label for status lines: its text broken into at most `max_lines` lines at spaces (a
// separator " · " at a break is dropped), the last line cut with an ellipsis only when even that
// many lines cannot hold it. Painted in its own colours. UI thread only.
#include <QColor>
#include <QLabel>
#include <QStringList>

namespace ostrel {

class StatusLabel : public QLabel {
 public:
  StatusLabel(QWidget* parent, const QColor& colour, const QColor& background, const QFont& font, int max_lines);

  // The lines as painted at the label's current width.
  QStringList shown_lines() const;
  // The height that holds max_lines lines.
  int lines_height() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor _colour;
  QColor _background;
  int _max_lines;
};

// `text` broken into at most max_lines lines no wider than width in the metrics given (see StatusLabel).
QStringList break_status_text(const QString& text, const QFontMetrics& metrics, int width, int max_lines);

}  // namespace ostrel
