#pragma once
// What the window tells the canvas about the session: the state's text, pause, and whether
// the user is speaking; and the colours and words the HUD shows for a state. Plain values.
#include <QString>

#include <string>

#include "ui/hud_palette.h"

namespace ostrel {

struct HudStatus {
  std::string state = "INITIALISING";  // as set by the session ("LISTENING", "SPEAKING", ...)
  bool paused = false;
  bool user_speaking = false;

  bool speaking() const { return state == "SPEAKING"; }
  // The state the frame shows: PAUSED while paused, the session's state otherwise.
  std::string visible_state() const { return paused ? "PAUSED" : state; }
  Rgb orb_rgb() const { return orb_color_for(visible_state()); }
  bool operator==(const HudStatus&) const = default;
};

// "#rrggbb" of a state's texts: the state table's colour, C_MID for PAUSED, C_PRI otherwise.
QString state_color(const std::string& state);

// The header badge's word: CONNECTING while initialising, ERROR, otherwise ONLINE.
QString state_badge_text(const std::string& state);

}  // namespace ostrel
