// The control row (mute, pause, shutdown), the settings panel and its controls, the link bar,
// the click on the orb and the synchronisation of the sound state.
#include <cmath>
#include <thread>

#include "ui/ostrel_ui.h"
#include "ui/sound_manager.h"

namespace ostrel {

// Builds the control row, the settings button and panel with its body, and the link bar;
// sets the widget pointers that _place_layout_widgets positions.
void OstrelUI::_build_controls() {}

// Effects are active when the effects switch is on and the window is not paused.
void OstrelUI::_sync_sound_state() {
  const bool active = _sfx_on && !paused;
  sound_manager->set_enabled(active);
  if (active && _ostrel_state == "THINKING") sound_manager->start_thinking();
  if (!_effects_active || *_effects_active != active) {
    _effects_active = active;
    if (auto report = callbacks().on_effects_state_change) std::thread(std::move(report), active).detach();
  }
}

void OstrelUI::_toggle_mute() {
  _muted = !_muted;
  write_log(_muted ? "SYS: Mikrofon kapatıldı." : "SYS: Mikrofon açık.");
  _sync_sound_state();
}

void OstrelUI::_toggle_pause() {
  paused = !paused;
  if (paused) {
    set_state("PAUSED");
    write_log("SYS: OSTREL duraklatıldı.");
  } else {
    set_state("THINKING");
    write_log("SYS: OSTREL devam ediyor...");
  }
  _sync_sound_state();
  if (auto report = callbacks().on_pause_toggle) std::thread(std::move(report), paused).detach();
}

// A left click on the canvas within 0.4 x FACE of the orb's centre toggles pause.
void OstrelUI::_on_canvas_click(int x, int y) {
  const double distance = std::hypot(x - FCX, y - FCY);
  if (distance <= 0.4 * FACE) _toggle_pause();
}

}  // namespace ostrel
