/*
 * Turns a surface's width and height into pixel positions in one pass, keeping nothing between
 * calls. The text scale comes first because the band heights follow from it. The side columns are
 * then cut from the width, and the orb is fitted into what they, the bands and the control row
 * leave.
 */
#include "ui/hud_layout.h"

#include <algorithm>

#include "ui/hud_palette.h"

namespace ostrel {

int link_bar_rise(int height) { return std::max(30, std::min(LINK_BAR_RISE, LINK_BAR_RISE * height / 720)); }

int header_height(double text_scale) { return std::max(MIN_HEADER_H, static_cast<int>(HDR_H * text_scale + 0.5)); }

int footer_height(double text_scale) { return std::max(MIN_FOOTER_H, static_cast<int>(FOOTER_H * text_scale + 0.5)); }

HudLayout hud_layout(int width, int height) {
  HudLayout l;
  l.W = width;
  l.H = height;
  l.TEXT_SCALE = std::min({1.0, width / 1280.0, height / 720.0});
  l.HEADER_H = header_height(l.TEXT_SCALE);
  l.FOOTER_BAND_H = footer_height(l.TEXT_SCALE);
  const int header_h = l.HEADER_H;
  const int footer_h = l.FOOTER_BAND_H;
  l.LEFT_W = std::min(LEFT_W_T, static_cast<int>(width * 0.23));
  l.RIGHT_W = std::min(RIGHT_W_T, static_cast<int>(width * 0.25));
  const int centre_w = width - l.LEFT_W - l.RIGHT_W;
  const int orb_h = height - header_h - CONTROL_H - footer_h - 24;
  l.FCX = l.LEFT_W + centre_w / 2;
  l.FCY = header_h + orb_h / 2 + 6;
  l.FACE = std::min({static_cast<int>(orb_h * 0.9), static_cast<int>(centre_w * 0.86), 860});
  l.CTRL_Y = header_h + orb_h + 2;
  l.CHAT_PANEL_X = width - l.RIGHT_W + 8;
  l.CHAT_PANEL_Y = header_h + 8;
  l.CHAT_PANEL_W = l.RIGHT_W - 14;
  l.CHAT_PANEL_H = height - header_h - footer_h - 16;
  l.CHAT_X = l.CHAT_PANEL_X + 10;
  l.CHAT_Y = l.CHAT_PANEL_Y + 34;
  l.CHAT_W = l.CHAT_PANEL_W - 20;
  // The log ends 56 px above the panel's bottom (34 + 90 against the panel's height), so it stays
  // clear of the input bar only while INPUT_H + 10 is at most 56.
  l.CHAT_H = l.CHAT_PANEL_H - 90;
  l.CHAT_INPUT_Y = l.CHAT_PANEL_Y + l.CHAT_PANEL_H - INPUT_H - 10;
  l.LINK_RISE = link_bar_rise(height);
  return l;
}

int HudLayout::text_pt(int designed) const {
  // Rounds to nearest, then applies the floor: at scale 0.75, 12 gives 9, while 9 gives 7 and is
  // raised to 8.
  return std::max(MIN_TEXT_PT, static_cast<int>(designed * TEXT_SCALE + 0.5));
}

bool HudLayout::on_orb(int x, int y) const {
  // In integers: 25 (dx² + dy²) <= 4 FACE².
  const long long dx = x - FCX;
  const long long dy = y - FCY;
  const long long face = FACE;
  // With FACE 500 the limit is 200 px: 25 x 40000 equals 4 x 250000, so that point still counts.
  return 25 * (dx * dx + dy * dy) <= 4 * face * face;
}

}  // namespace ostrel
