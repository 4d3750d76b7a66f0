// The tool's question and the window's side of it: showing, answering by button or key.
#include "ui/action_prompt.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>

#include "ui/hud_palette.h"
#include "ui/hud_widgets.h"
#include "ui/input_bar.h"
#include "ui/ostrel_ui.h"

namespace ostrel {

namespace {

constexpr const char* PROMPT_BG = "#041111";
constexpr int PROMPT_W = 620;
constexpr int PROMPT_H = 360;

QPushButton* make_answer_button(QWidget* parent, const QString& name, const QString& text, const char* colour) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setFont(font_body_bold(11));
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %1; }"
                                       "QPushButton:focus { border: 2px solid %1; }"
                                       "QPushButton:pressed { color: %3; background: %1; }")
                            .arg(hex(colour), hex(C_PANEL), hex(C_BG)));
  return button;
}

}  // namespace

ActionPrompt::ActionPrompt(QWidget* window) : QFrame(window) {
  setObjectName(QStringLiteral("action_prompt"));
  setStyleSheet(
      QStringLiteral("QFrame#action_prompt { background: %1; border: 2px solid %2; }").arg(hex(PROMPT_BG), hex(C_ORG)));
  _title = make_hud_label(this, QStringLiteral("ONAY BEKLENİYOR"), C_ORG, PROMPT_BG, font_display(12));
  _text = new QPlainTextEdit(this);
  _text->setObjectName(QStringLiteral("action_text"));
  _text->setReadOnly(true);
  _text->setFont(font_body(11));
  _text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  _text->setStyleSheet(QStringLiteral("QPlainTextEdit { color: %1; background: #020a0a; border: 1px solid %2; "
                                      "padding: 6px; }")
                           .arg(hex(C_TEXT), hex(C_DIM)));
  _hint = make_hud_label(this, QStringLiteral("Onay: tıklayın, Enter ya da \"evet\"  ·  Ret: Esc ya da \"hayır\""),
                         C_HINT, PROMPT_BG, font_body(10));
  _confirm = make_answer_button(this, QStringLiteral("confirm_btn"), QStringLiteral("ONAYLA"), C_PRI);
  _refuse = make_answer_button(this, QStringLiteral("refuse_btn"), QStringLiteral("REDDET"), C_RED);
  connect(_confirm, &QPushButton::clicked, this, [this] {
    close_question();
    emit answered(true);
  });
  connect(_refuse, &QPushButton::clicked, this, [this] {
    close_question();
    emit answered(false);
  });
  hide();
}

void ActionPrompt::place(int width, int height) {
  const int w = std::min(PROMPT_W, std::max(200, width - 40));
  const int h = std::min(PROMPT_H, std::max(160, height - 40));
  setGeometry((width - w) / 2, (height - h) / 2, w, h);
  _title->setGeometry(16, 12, w - 32, 24);
  _text->setGeometry(16, 44, w - 32, h - 44 - 88);
  _hint->setGeometry(16, h - 80, w - 32, 20);
  _refuse->setGeometry(w - 16 - 120, h - 50, 120, 34);
  _confirm->setGeometry(w - 16 - 120 - 12 - 120, h - 50, 120, 34);
}

void ActionPrompt::ask(const QString& action) {
  _text->setPlainText(action);
  show();
  raise();
}

void ActionPrompt::close_question() { hide(); }

// ---------------------------------------------------------------- the window's side

void OstrelUI::ask_confirmation(const std::string& action, std::function<void(bool)> answer) {
  if (!_on_ui_thread()) {
    _post([this, action, answer = std::move(answer)]() mutable { ask_confirmation(action, std::move(answer)); });
    return;
  }
  if (action.empty()) {
    _prompt_answer = nullptr;
    if (_prompt) _prompt->close_question();
    return;
  }
  if (!_prompt) {
    _prompt = new ActionPrompt(this);
    connect(_prompt, &ActionPrompt::answered, this, [this](bool yes) { _answer_prompt(yes); });
  }
  _prompt_answer = std::move(answer);
  _prompt->place(width(), height());
  _prompt->ask(QString::fromStdString(action));
}

void OstrelUI::_answer_prompt(bool yes) {
  if (_prompt) _prompt->close_question();
  std::function<void(bool)> answer = std::move(_prompt_answer);
  _prompt_answer = nullptr;
  if (answer) answer(yes);  // only hands the answer to the session's loop
}

bool OstrelUI::_prompt_key(int key, QWidget* target) {
  if (!_prompt || !_prompt->is_open()) return false;
  if (key == Qt::Key_Escape) {
    _answer_prompt(false);
    return true;
  }
  if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
  // Only the key as the focused widget receives it: a line edit passes its Return on to the
  // window after it sent its line (and emptied itself).
  if (QWidget* focus = QApplication::focusWidget(); focus && target != focus) return false;
  // A line being typed is sent as usual (a typed "evet" answers through the session), and a
  // focused refuse button keeps its meaning: Enter never allows what the user did not mean.
  if (auto* field = qobject_cast<QLineEdit*>(target); field && !field->text().isEmpty()) return false;
  _answer_prompt(target != _prompt->refuse_button());
  return true;
}

}  // namespace ostrel
