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
  _stop = make("stop_btn", QSize(104, 36), &ControlRow::stop_pressed);
  _shutdown = make("shutdown_btn", QSize(140, 36), &ControlRow::shutdown_pressed);
  show_muted(false);
  show_paused(false);
  _stop->set_look(HudButton::centred(qcolor(C_BG), std::nullopt, qcolor(C_ORG), 6, 2, QStringLiteral("⏹ STOP"),
                                     font_body_bold(11), qcolor(C_ORG), _stop->size()));
  _shutdown->set_look(HudButton::centred(qcolor(C_BG), std::nullopt, qcolor(C_RED), 8, 2,
                                         QStringLiteral("⏻  SHUTDOWN"), font_display(11), qcolor(C_RED),
                                         _shutdown->size()));
}

void ControlRow::place(int centre_x, int top) {
  constexpr int GAP = 12;
  const int row_w = _mute->width() + _pause->width() + _stop->width() + _shutdown->width() + 3 * GAP;
  int x = centre_x - row_w / 2;
  for (HudButton* button : {_mute, _pause, _stop, _shutdown}) {
    button->move(x, top);
    x += button->width() + GAP;
  }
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

std::vector<QWidget*> ControlRow::focus_chain() const { return {_mute, _pause, _stop, _shutdown}; }

}  // namespace ostrel
