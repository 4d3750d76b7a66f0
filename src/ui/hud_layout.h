#pragma once
// Where the HUD's parts sit on a surface of a given size: the three columns, the orb and its
// control row, the conversation panel with its log and input bar. Plain values, computed from
// the size alone; any thread.
#include <QRect>

namespace ostrel {

struct HudLayout {
  int W = 0, H = 0;
  int LEFT_W = 0, RIGHT_W = 0;     // the side columns
  int FCX = 0, FCY = 0, FACE = 0;  // the orb's centre and its nominal diameter
  int CTRL_Y = 0;                  // the top of the control area under the orb
  int CHAT_PANEL_X = 0, CHAT_PANEL_Y = 0, CHAT_PANEL_W = 0, CHAT_PANEL_H = 0;
  int CHAT_X = 0, CHAT_Y = 0, CHAT_W = 0, CHAT_H = 0;  // the log inside the panel
  int CHAT_INPUT_Y = 0;                                // the input bar's top

  QRect chat_panel() const { return QRect(CHAT_PANEL_X, CHAT_PANEL_Y, CHAT_PANEL_W, CHAT_PANEL_H); }
  QRect chat_log() const { return QRect(CHAT_X, CHAT_Y, CHAT_W, CHAT_H); }

  // Whether (x, y) lies within 0.4 x FACE of the orb's centre, the boundary included.
  bool on_orb(int x, int y) const;

  bool operator==(const HudLayout&) const = default;
};

// The layout of a width x height surface.
HudLayout hud_layout(int width, int height);

}  // namespace ostrel
