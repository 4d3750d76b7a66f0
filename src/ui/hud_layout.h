#pragma once
// Where the HUD's parts sit on a surface of a given size: the three columns, the orb and its
// control row, the conversation panel with its log and input bar. Plain values, computed from
// the size alone; any thread.
#include <QRect>

namespace ostrel {

// The smallest point size a fixed part's text is drawn at; below it a part is left out.
inline constexpr int MIN_TEXT_PT = 8;

struct HudLayout {
  int W = 0, H = 0;
  int LEFT_W = 0, RIGHT_W = 0;     // the side columns
  int FCX = 0, FCY = 0, FACE = 0;  // the orb's centre and its nominal diameter
  int CTRL_Y = 0;                  // the top of the control area under the orb
  int CHAT_PANEL_X = 0, CHAT_PANEL_Y = 0, CHAT_PANEL_W = 0, CHAT_PANEL_H = 0;
  int CHAT_X = 0, CHAT_Y = 0, CHAT_W = 0, CHAT_H = 0;  // the log inside the panel
  int CHAT_INPUT_Y = 0;                                // the input bar's top
  // The fixed parts' texts and spacing (header, control row, conversation title, footer, link
  // bar) against their size on a 1280 x 720 surface: 1 there and above, less on a smaller one.
  double TEXT_SCALE = 1.0;
  int HEADER_H = 0, FOOTER_BAND_H = 0;  // the bands' heights (header_height, footer_height)
  int LINK_RISE = 0;                    // the link bar's top above the footer (link_bar_rise)

  // A point size of the fixed parts' texts at this surface's scale, never below MIN_TEXT_PT.
  int text_pt(int designed) const;

  QRect chat_panel() const { return QRect(CHAT_PANEL_X, CHAT_PANEL_Y, CHAT_PANEL_W, CHAT_PANEL_H); }
  QRect chat_log() const { return QRect(CHAT_X, CHAT_Y, CHAT_W, CHAT_H); }

  // Whether (x, y) lies within 0.4 x FACE of the orb's centre, the boundary included.
  bool on_orb(int x, int y) const;

  bool operator==(const HudLayout&) const = default;
};

// The link bar's top above the footer on a surface `height` pixels high: LINK_BAR_RISE from
// 720 up, less on a lower one (the bar's texts shrink with it), never below 30.
int link_bar_rise(int height);

// The header and footer bands' heights at a text scale: HDR_H and FOOTER_H at 1, less on a
// smaller surface (their texts shrink with them), never below the heights their smallest
// texts need.
inline constexpr int MIN_HEADER_H = 40;
inline constexpr int MIN_FOOTER_H = 18;
int header_height(double text_scale);
int footer_height(double text_scale);

// The layout of a width x height surface.
HudLayout hud_layout(int width, int height);

}  // namespace ostrel
