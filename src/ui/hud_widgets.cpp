/*
 * Builds styled labels and gives a widget button behaviour through an event filter, so no QLabel
 * subclass is needed.
 */
#include "ui/hud_widgets.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

namespace ostrel {

QString hex(const char* colour) { return QString::fromLatin1(colour); }

QLabel* make_hud_label(QWidget* parent, const QString& text, const char* colour, const char* background,
                       const QFont& font) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setStyleSheet(
      QStringLiteral("QLabel { color: %1; background: %2; border: none; }").arg(hex(colour), hex(background)));
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

namespace {

// Runs the action from the widget's press and key events. Returning true consumes the event, so
// the widget itself does not handle it; other events pass on untouched.
class ClickFilter : public QObject {
 public:
  ClickFilter(QObject* parent, std::function<void()> action) : QObject(parent), _action(std::move(action)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      _action();
      return true;
    }
    if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Space || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        // A held key runs the action once; its repeats are still consumed.
        if (!key->isAutoRepeat()) _action();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> _action;
};

}  // namespace

void on_left_click(QWidget* widget, std::function<void()> action) {
  widget->setFocusPolicy(Qt::TabFocus);
  // The widget is the filter's parent and deletes it. A second call installs a newer filter that
  // runs first and consumes the press, so the earlier action no longer fires.
  widget->installEventFilter(new ClickFilter(widget, std::move(action)));
}

}  // namespace ostrel
