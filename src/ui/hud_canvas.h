#pragma once
// The canvas widget `bg`: covers the window and paints the current frame of the HUD.
#include <QWidget>

namespace ostrel {

class OstrelUI;

class HudCanvas : public QWidget {
  Q_OBJECT

 public:
  HudCanvas(OstrelUI& ui, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  OstrelUI& _ui;
};

// Where a text item sits relative to its point: centred, or with its left or right end there
// (vertically centred in every case).
enum class TextAnchor { Center, West, East };
void draw_text(QPainter& c, double x, double y, const QString& text, const QFont& font, const QColor& colour,
               TextAnchor anchor = TextAnchor::Center);

// Uniform random number in [a, b) from the process's generator (particles, retargeting, pulses).
double hud_uniform(double a, double b);

}  // namespace ostrel
