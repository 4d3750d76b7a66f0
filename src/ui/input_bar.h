#pragma once
// The input bar under the conversation log: an entry and a "SEND ▸" button. Return in the entry
// or a click on the button submits the entry's text, trimmed, when there is any; the owner
// decides whether to take it (and then clears the bar). Both widgets are children of the window.
// UI thread only.
#include <QObject>
#include <QString>

class QLineEdit;
class QPushButton;
class QWidget;

namespace ostrel {

class InputBar : public QObject {
  Q_OBJECT

 public:
  explicit InputBar(QWidget* window);

  // The bar at (x, y), w pixels wide and `height` high: the entry, 8 px, a 76-px button.
  void place(int x, int y, int w, int height);
  void clear();

  QLineEdit* entry() const { return _entry; }
  QPushButton* send_button() const { return _send; }

 signals:
  void submitted(const QString& text);

 private:
  void submit();

  QLineEdit* _entry = nullptr;
  QPushButton* _send = nullptr;
};

}  // namespace ostrel
