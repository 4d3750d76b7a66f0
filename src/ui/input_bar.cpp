/*
 * Puts a text entry and a button straight onto the given window, with no container widget or
 * layout, so their geometry comes from place alone. Return and a click both end in submit, which
 * emits the signal.
 */
#include "ui/input_bar.h"

#include <QLineEdit>
#include <QPushButton>

#include "ui/hud_palette.h"

namespace ostrel {

namespace {

constexpr int SEND_W = 76;
constexpr int GAP = 8;

}  // namespace

InputBar::InputBar(QWidget* window) : QObject(window) {
  _entry = new QLineEdit(window);
  _entry->setObjectName(QStringLiteral("input_entry"));
  _entry->setFont(font_body(11));
  // The border stays 1 px wide with focus, so only its colour changes and the text does not shift.
  _entry->setStyleSheet(QStringLiteral("QLineEdit { color: %1; background: #041212; border: 1px solid %2; "
                                       "padding: 0 6px; selection-background-color: %3; }"
                                       "QLineEdit:focus { border: 1px solid %3; }")
                            .arg(QString::fromLatin1(C_TEXT), QString::fromLatin1(C_DIM), QString::fromLatin1(C_PRI)));
  connect(_entry, &QLineEdit::returnPressed, this, [this] { submit(); });

  _send = new QPushButton(QStringLiteral("SEND ▸"), window);
  _send->setObjectName(QStringLiteral("send_button"));
  _send->setFont(font_body_bold(10));
  _send->setCursor(Qt::PointingHandCursor);
  // A click leaves the keyboard focus in the entry, so typing can go on at once.
  _send->setFocusPolicy(Qt::NoFocus);
  _send->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %1; }"
                                      "QPushButton:pressed { color: %3; background: %1; }")
                           .arg(QString::fromLatin1(C_ORG), QString::fromLatin1(C_PANEL), QString::fromLatin1(C_BG)));
  connect(_send, &QPushButton::clicked, this, [this] { submit(); });
}

void InputBar::place(int x, int y, int w, int height) {
  // For w = 500 the entry gets 416 px and the button starts at x + 424, ending at x + 500; w must
  // exceed 84.
  const int entry_w = w - SEND_W - GAP;
  _entry->setGeometry(x, y, entry_w, height);
  _send->setGeometry(x + entry_w + GAP, y, SEND_W, height);
}

void InputBar::clear() { _entry->clear(); }

void InputBar::submit() {
  // A copy, so a slot that clears the entry during the emit leaves it intact.
  const QString text = _entry->text().trimmed();
  if (!text.isEmpty()) emit submitted(text);
}

}  // namespace ostrel
