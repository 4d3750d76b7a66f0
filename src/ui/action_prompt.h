#pragma once
// The question a tool asks before it acts (the setting "Eylemlerden önce onay iste"): a panel
// over the window's middle with the exact action (scrollable, read-only), how to answer, and
// the "ONAYLA" and "REDDET" buttons. The window turns Enter and Escape into answers too (see
// OstrelUI::ask_confirmation). UI thread only.
#include <QFrame>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace ostrel {

class ActionPrompt : public QFrame {
  Q_OBJECT

 public:
  // Hidden until ask(); a child of `window`.
  explicit ActionPrompt(QWidget* window);

  // Shows `action` (replacing a question still open), raised over the window's parts.
  void ask(const QString& action);
  void close_question();  // hides it
  bool is_open() const { return isVisible(); }

  // Centres the panel on a surface of width x height.
  void place(int width, int height);

  QPlainTextEdit* action_text() const { return _text; }
  QPushButton* confirm_button() const { return _confirm; }
  QPushButton* refuse_button() const { return _refuse; }

 signals:
  void answered(bool yes);  // a button was pressed; the panel is already hidden

 private:
  QLabel* _title = nullptr;
  QPlainTextEdit* _text = nullptr;
  QLabel* _hint = nullptr;
  QPushButton* _confirm = nullptr;
  QPushButton* _refuse = nullptr;
};

}  // namespace ostrel
