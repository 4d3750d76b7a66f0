// The session's calls that change what the window shows: log lines, the state with its sounds,
// user activity, panel focus and the debug log.
#include <algorithm>

#include "platform/text.h"
#include "ui/ostrel_ui.h"
#include "ui/conversation_log.h"
#include "ui/hud_canvas.h"
#include "ui/settings_panel.h"
#include "ui/sound_manager.h"

namespace ostrel {

namespace {

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// ---------------------------------------------------------------- log

void OstrelUI::write_log(const std::string& line) {
  // Off the UI thread the call posts itself with its own copy of the line and returns, so
  // everything below runs on the UI thread only.
  if (!_on_ui_thread()) {
    _post([this, line] { write_log(line); });
    return;
  }
  const std::string lower = lower_neutral(line);
  // Tested before the error branch, so a "You: ..." line that mentions an error still leads to
  // THINKING.
  if (starts_with(lower, "siz:") || starts_with(lower, "you:")) {
    mark_user_activity(true);
    set_state("THINKING");
  } else if (starts_with(lower, "err:") || lower.find("error") != std::string::npos) {
    // _on_log_typed_out reads this deadline: an error logged at second 100 keeps the ERROR state
    // through callbacks before second 108.
    _error_hold_until = _wall_clock() + 8.0;
    set_state("ERROR");
    write_debug(line, "ERROR");
  }
  _log->add_line(QString::fromStdString(line));
}

void OstrelUI::_on_log_typed_out() {
  if (_ostrel_state == "ERROR" && _wall_clock() < _error_hold_until) return;
  if (!speaking) set_state("LISTENING");
}

// ---------------------------------------------------------------- state

void OstrelUI::set_state(const std::string& state) {
  if (!_on_ui_thread()) {
    _post([this, state] { set_state(state); });
    return;
  }
  // Kept before the overwrite, because the sounds below depend on the transition and not on the
  // new state alone.
  const std::string previous = _ostrel_state;
  _ostrel_state = state;
  speaking = state == "SPEAKING";
  _show_state_on_canvas();
  if (state == "THINKING") {
    sound_manager->start_thinking();  // a running loop is left alone by the manager
  } else if (previous == "THINKING") {
    // Going from THINKING to ERROR both stops the loop here and plays the error sound below; a
    // repeated ERROR plays nothing.
    sound_manager->stop_thinking();
  }
  if (state == "ERROR" && previous != "ERROR") sound_manager->play_error();
}

void OstrelUI::_show_state_on_canvas() { bg->show_state(_ostrel_state, paused); }

void OstrelUI::mark_user_activity(bool active) {
  if (!_on_ui_thread()) {
    _post([this, active] { mark_user_activity(active); });
    return;
  }
  bg->mark_user_activity(active);
}

void OstrelUI::focus_panel(const std::string& section, int duration_ms) {
  const std::string name = lower_neutral(trim(section));
  if (name.empty()) return;
  // Milliseconds become seconds with a floor of 0.8: 500 gives 0.8 and 2500 gives 2.5.
  _post([this, name, duration_ms] { bg->panels().focus(name, std::max(0.8, duration_ms / 1000.0)); });
}

void OstrelUI::play_success_sfx() {
  _post([this] { sound_manager->play_success(); });
}

// ---------------------------------------------------------------- debug log

void OstrelUI::write_debug(const std::string& text, const std::string& level) {
  // simplified() turns line breaks and runs of spaces into single spaces, so an entry stays on one
  // line and a blank text is dropped.
  const QString cleaned = QString::fromStdString(text).simplified();
  if (cleaned.isEmpty()) return;
  _post([this, cleaned = cleaned.toStdString(), level] { _settings->add_debug_entry(cleaned, level); });
}

}  // namespace ostrel
