/*
 * Builds four buttons on the window, lays them out in one row and redraws them whenever the scale
 * or a state changes. A press only goes out as the row's signal: the button's text changes once
 * show_muted or show_paused is called. Those two and place store what the looks depend on and then
 * rebuild all four looks from it, so they can be called in any order.
 */
#include "ui/control_row.h"

#include <QFontMetrics>

#include <algorithm>

#include "ui/hud_button.h"
#include "ui/hud_layout.h"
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
  // Reads all four pointers, so it has to follow the last make.
  _show_looks();
}

namespace {

// The buttons' widths and height on a large screen, in the row's order.
constexpr int DESIGNED_W[4] = {126, 126, 104, 140};
constexpr int DESIGNED_H = 36;
constexpr int DESIGNED_GAP = 12;

}  // namespace

void ControlRow::place(int centre_x, int top, int room, double scale) {
  // Adding 0.5 rounds to the nearest point: scale 0.9 gives 10.4, cut to 10, before the lower
  // limit applies.
  _text_pt = std::max(MIN_TEXT_PT, static_cast<int>(11 * scale + 0.5));
  _show_looks();  // the texts at the new size, measured below
  HudButton* buttons[4] = {_mute, _pause, _stop, _shutdown};
  const int gap = std::max(4, static_cast<int>(DESIGNED_GAP * scale));
  QSize sizes[4];
  for (int i = 0; i < 4; ++i) {
    int text_w = 0, text_h = 0;
    for (const HudButtonText& t : buttons[i]->look().texts) {
      const QFontMetrics metrics(t.font);
      text_w = std::max(text_w, metrics.horizontalAdvance(t.text));
      text_h = std::max(text_h, metrics.height());
    }
    // The text wins over the scaled size, since its point size stops shrinking at MIN_TEXT_PT
    // while the scale goes on: 8 px stay free at each side, 4 above and below.
    sizes[i] = QSize(std::max(static_cast<int>(DESIGNED_W[i] * scale), text_w + 16),
                     std::max(static_cast<int>(DESIGNED_H * scale), text_h + 8));
  }
  // Where the row is wider than its room, buttons are left out in this order: shutdown first
  // (Escape and closing the window end the program too), then stop (a stop word cuts the answer
  // too). Mute and pause always stay.
  int shown = 4;
  // Reads `shown` afresh on each call. At scale 1, with texts that fit, four buttons take 496 + 3
  // * 12 = 532 px; in a room of 500 shutdown goes and 356 + 2 * 12 = 380 remain.
  const auto row_w = [&] {
    int w = (shown - 1) * gap;
    for (int i = 0; i < shown; ++i) w += sizes[i].width();
    return w;
  };
  while (shown > 2 && row_w() > room) --shown;
  int x = centre_x - row_w() / 2;
  for (int i = 0; i < 4; ++i) {
    // Hidden buttons are sized and moved too; a later call with more room shows them again.
    buttons[i]->setVisible(i < shown);
    if (buttons[i]->size() != sizes[i]) buttons[i]->setFixedSize(sizes[i]);
    buttons[i]->move(x, top);
    x += sizes[i].width() + gap;
  }
  _show_looks();  // the looks at the buttons' new sizes
}

void ControlRow::show_muted(bool muted) {
  _muted = muted;
  _show_looks();
}

void ControlRow::show_paused(bool paused) {
  _paused = paused;
  _show_looks();
}

// Each look is built for its button's current size, so this must run again after a resize as well
// as after a change of state or text size.
void ControlRow::_show_looks() {
  const QColor mute_colour = qcolor(_muted ? C_MUTED : C_GREEN);
  _mute->set_look(HudButton::centred(
      qcolor(C_BG), std::nullopt, mute_colour, 6, 2, _muted ? QStringLiteral("🔇 MUTED") : QStringLiteral("🎙 LIVE"),
      font_body_bold(_text_pt), _muted ? qcolor(C_MUTED_TEXT) : mute_colour, _mute->size()));
  const QColor pause_colour = qcolor(_paused ? C_GOLD : C_BLUE);
  _pause->set_look(HudButton::centred(qcolor(C_BG), std::nullopt, pause_colour, 6, 2,
                                      _paused ? QStringLiteral("▶ RESUME") : QStringLiteral("⏸ PAUSE"),
                                      font_body_bold(_text_pt), pause_colour, _pause->size()));
  _stop->set_look(HudButton::centred(qcolor(C_BG), std::nullopt, qcolor(C_ORG), 6, 2, QStringLiteral("⏹ STOP"),
                                     font_body_bold(_text_pt), qcolor(C_ORG), _stop->size()));
  _shutdown->set_look(HudButton::centred(qcolor(C_BG), std::nullopt, qcolor(C_RED), 8, 2,
                                         QStringLiteral("⏻  SHUTDOWN"), font_display(_text_pt), qcolor(C_RED),
                                         _shutdown->size()));
}

std::vector<QWidget*> ControlRow::focus_chain() const { return {_mute, _pause, _stop, _shutdown}; }

}  // namespace ostrel
