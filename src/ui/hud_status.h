#pragma once
// What the window tells the canvas about the session: the state's text, pause, mute, whether
// the user is speaking, the tool at work, a reconnect countdown and the API key gate; and the
// colours and words the HUD shows for a state. Plain values.
#include <QString>

#include <string>

#include "ui/hud_palette.h"

namespace ostrel {

struct HudStatus {
  std::string state = "INITIALISING";  // as the window resolved it ("LISTENING", "SPEAKING", ...)
  bool paused = false;
  bool user_speaking = false;
  bool muted = false;       // the microphone is muted
  bool key_needed = false;  // no usable API key yet: the session waits for the setup screen
  std::string tool;         // the tool at work, empty when none runs
  double reconnect_at = 0;  // wall seconds of the next connection attempt; 0 when none is awaited

  bool speaking() const { return state == "SPEAKING"; }
  // The state the frame shows: PAUSED while paused; MUTED in place of LISTENING while muted;
  // SETUP in place of INITIALISING while the session waits for a key; the state otherwise.
  std::string visible_state() const;
  Rgb orb_rgb() const { return orb_color_for(visible_state()); }
  // The line under the orb at wall time `now`: what the tool does while one runs ("⚙ Komut
  // çalışıyor…"), the reconnect countdown, or "● " and the visible state's name ("● Listening").
  QString state_line(double now) const;
  bool operator==(const HudStatus&) const = default;
};

// "#rrggbb" of a state's texts: the state table's colour, C_HINT for PAUSED, C_PRI otherwise.
QString state_color(const std::string& state);

// The header badge's word: CONNECTING while initialising, ERROR, MUTED, KEY NEEDED while the
// session waits for a key, otherwise ONLINE.
QString state_badge_text(const std::string& state);

// What a tool at work is doing, in the state line: "⚙ Komut çalışıyor…" for shell_run,
// "⚙ Takvim okunuyor…" for get_calendar_events; "⚙ {name} çalışıyor…" for a tool not listed.
QString tool_activity_text(const std::string& tool);

}  // namespace ostrel
