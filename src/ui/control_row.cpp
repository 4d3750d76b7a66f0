#include "ui/control_row.h"

#include "ui/hud_button.h"
#include "ui/hud_palette.h"

namespace ostrel {

ControlRow::ControlRow(QWidget* window) : QObject(window) {
  const auto make = [&](const char* name, QSize size, void (ControlRow::*pressed)()) {
    auto* button = new HudButton(size, window);
    button->setObjectName(QString::fromLatin1(name));
    connect(button, &HudButton::clicked, this, pressed);
    return button;
  };
  _mute = make("mute_btn", QSize(126, 36), &ControlRow::mute_pressed);
  _pause = make("pause_btn", QSize(126, 36), &ControlRow::pause_pressed);
  _shutdown = make("shutdown_btn", QSize(140, 36), &ControlRow::shutdown_pressed);
  show_muted(false);
  show_paused(false);
  _shutdown->set_look(HudButton::centred(qcolor(C_BG), std::nullopt, qcolor(C_RED), 8, 2,
                                         QStringLiteral("⏻  SHUTDOWN"), font_display(11), qcolor(C_RED),
                                         _shutdown->size()));
}

void ControlRow::place(int centre_x, int top) {
  const int row_w = _mute->width() + _pause->width() + _shutdown->width() + 24;
  const int x = centre_x - row_w / 2;
  _mute->move(x, top);
  _pause->move(x + 138, top);
  _shutdown->move(x + 276, top);
}

void ControlRow::show_muted(bool muted) {
  const QColor colour = qcolor(muted ? C_MUTED : C_GREEN);
  _mute->set_look(HudButton::centred(qcolor(C_BG), std::nullopt, colour, 6, 2,
                                     muted ? QStringLiteral("🔇 MUTED") : QStringLiteral("🎙 LIVE"),
                                     font_body_bold(11), muted ? qcolor(C_MUTED_TEXT) : colour, _mute->size()));
}

void ControlRow::show_paused(bool paused) {
  const QColor colour = qcolor(paused ? C_GOLD : C_BLUE);
  _pause->set_look(HudButton::centred(qcolor(C_BG), std::nullopt, colour, 6, 2,
                                      paused ? QStringLiteral("▶ RESUME") : QStringLiteral("⏸ PAUSE"),
                                      font_body_bold(11), colour, _pause->size()));
}

std::vector<QWidget*> ControlRow::focus_chain() const { return {_mute, _pause, _shutdown}; }

}  // namespace ostrel
