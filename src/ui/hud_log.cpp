// The session's calls that change what the window shows: log lines, the state with its sounds,
// user activity, panel focus and the debug log.
#include <algorithm>
#include <QTimer>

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

namespace {

constexpr double ERROR_LINE_HOLD_S = 8.0;
constexpr double ANSWER_WAIT_S = 30.0;
constexpr std::size_t TYPED_PENDING_MAX = 16;

}  // namespace

// Sorts a line by its lower-cased prefix, updates the state to match, and appends it to the log
// whatever it was. User lines are tested before errors, so a question containing the word "error"
// does not switch the state to ERROR.
void OstrelUI::write_log(const std::string& line) {
  if (!_on_ui_thread()) {
    _post([this, line] { write_log(line); });
    return;
  }
  const std::string lower = lower_neutral(line);
  if (starts_with(lower, "siz:") || starts_with(lower, "you:")) {
    // The session echoes a line typed here before it sends it: that question now waits for its
    // answer. Any other user line is the record of a spoken turn that has ended, its answer
    // already heard: no wait, no thinking sound.
    const auto typed = std::find(_typed_pending.begin(), _typed_pending.end(), trim(line.substr(4)));
    if (typed != _typed_pending.end()) {
      // Drops the match and everything queued before it: with a, b, c pending, the echo of b
      // leaves only c. The search takes the oldest match, so a question typed twice is consumed
      // one echo at a time.
      _typed_pending.erase(_typed_pending.begin(), typed + 1);
      mark_user_activity(true);
      _awaiting_answer = true;
      _awaiting_until = _wall_clock() + ANSWER_WAIT_S;
      _refresh_state(true);
      _check_holds();
    }
  } else if (starts_with(lower, "err:") || lower.find("error") != std::string::npos) {
    // Saves the state to return to only when the current one was not itself set by an error line.
    // A second error during the hold would otherwise save ERROR and restore it for good; as it is,
    // an error 3 s after the first just moves the end of the hold to 11 s.
    if (_error_line_generation != _state_generation) _state_before_error_line = _ostrel_state;
    _ostrel_state = "ERROR";
    // Ties the hold to this generation. A later set_state moves the counter on, which cancels the
    // hold without touching its deadline.
    _error_line_generation = ++_state_generation;
    _error_hold_until = _wall_clock() + ERROR_LINE_HOLD_S;
    _awaiting_answer = false;
    _refresh_state();
    _check_holds();
    write_debug(line, "ERROR");
  }
  if (starts_with(lower, "ostrel:") || starts_with(lower, "ai:")) {
    // The answer has come.
    if (_awaiting_answer) {
      _awaiting_answer = false;
      _refresh_state();
    }
  }
  _log->add_line(QString::fromStdString(line));
}

// Ends the holds whose time is up, then arms the timer for the nearest one left. Call it after
// changing a deadline or the state, or the timer keeps its old schedule.
void OstrelUI::_check_holds() {
  const double now = _wall_clock();
  bool changed = false;
  // An ERROR given through set_state has a newer generation, so it does not expire here and stays
  // until another state replaces it.
  if (_error_line_generation == _state_generation && _ostrel_state == "ERROR" && now >= _error_hold_until) {
    _ostrel_state = _state_before_error_line.empty() ? "LISTENING" : _state_before_error_line;
    // Clearing the mark and moving the generation on makes the restored state an ordinary one,
    // which the next error line will save again.
    _error_line_generation = -1;
    ++_state_generation;
    changed = true;
  }
  if (_awaiting_answer && now >= _awaiting_until) {
    _awaiting_answer = false;
    changed = true;
  }
  if (changed) _refresh_state();
  // Checked again when the next one is due, at least every second (the wall clock may jump).
  double next = 1e9;
  if (_error_line_generation == _state_generation && _ostrel_state == "ERROR") next = _error_hold_until - now;
  if (_awaiting_answer) next = std::min(next, _awaiting_until - now);
  if (next >= 1e9) {
    _hold_timer->stop();
    return;
  }
  // The extra millisecond makes up for the cast's truncation, so the timer is not set short of the
  // deadline: 0.2507 s gives 251 ms, 8 s gives 1001 ms.
  _hold_timer->start(static_cast<int>(std::clamp(next, 0.0, 1.0) * 1000.0) + 1);
}

// ---------------------------------------------------------------- state

void OstrelUI::set_state(const std::string& state) {
  if (!_on_ui_thread()) {
    _post([this, state] { set_state(state); });
    return;
  }
  _ostrel_state = state;
  ++_state_generation;
  // The answer playing, or a failure, ends a question's wait.
  if (state == "SPEAKING" || state == "ERROR") _awaiting_answer = false;
  // A state other than ERROR also cancels the reconnect countdown, while ERROR leaves it running.
  if (state != "ERROR") _reconnect_at = 0.0;
  _refresh_state(state == "THINKING");
  _check_holds();
}

// Derives the state to show without changing the stored one, the first match winning. LISTENING
// with a tool running shows THINKING, but SPEAKING stays SPEAKING; once the tool or the wait ends,
// the stored state shows through again.
std::string OstrelUI::_resolved_state() const {
  if (paused) return "PAUSED";
  if (_ostrel_state == "SPEAKING" || _ostrel_state == "ERROR") return _ostrel_state;
  if (!_tool_running.empty() || _awaiting_answer) return "THINKING";
  return _ostrel_state;
}

// Applies the resolved state to the canvas and plays sounds by comparing it with the one shown
// before, so a second error line during a hold makes no new sound. `restated` asks for the
// thinking sound again when THINKING was already showing, as for a new question.
void OstrelUI::_refresh_state(bool restated) {
  const std::string previous = _shown_state;
  const std::string state = _resolved_state();
  _shown_state = state;
  speaking = state == "SPEAKING";
  _show_state_on_canvas();
  if (state == "THINKING") {
    // A running loop is left alone by the manager.
    if (previous != "THINKING" || restated) sound_manager->start_thinking();
  } else if (previous == "THINKING") {
    sound_manager->stop_thinking();
  }
  if (state == "ERROR" && previous != "ERROR") sound_manager->play_error();
}

void OstrelUI::_show_state_on_canvas() {
  HudStatus status;
  // A pause travels in its own flag, so the canvas gets the stored state beneath it, even if a
  // tool is running.
  status.state = _shown_state == "PAUSED" ? _ostrel_state : _shown_state;
  status.paused = paused;
  status.muted = _muted.load();
  status.key_needed = !_api_key_ready.load();
  status.tool = _tool_running;
  status.reconnect_at = _reconnect_at;
  bg->show_status(status);
}

void OstrelUI::show_tool_activity(const std::string& tool_name) {
  _post([this, tool_name] {
    // An empty name means no tool is running and lets the state fall back.
    _tool_running = tool_name;
    _refresh_state();
  });
}

void OstrelUI::show_transcription(const std::string& user_text, const std::string& assistant_text) {
  _post([this, user = QString::fromStdString(user_text), answer = QString::fromStdString(assistant_text)] {
    _log->show_caption(user, answer);
  });
}

void OstrelUI::show_reconnect_wait(int seconds) {
  _post([this, seconds] {
    // Kept as an absolute wall time: 30 s asked for at 1000 gives 1030, and zero or less clears
    // it. The resolved state does not depend on it, so only the canvas is updated and no sound is
    // touched.
    _reconnect_at = seconds > 0 ? _wall_clock() + seconds : 0.0;
    _show_state_on_canvas();
  });
}

void OstrelUI::show_health(const HealthReport& report) {
  // The card's lines are built before posting, so the task does not hold on to the caller's
  // report.
  _post([this, lines = health_card_lines(report)]() mutable { bg->panels().set_health_card(std::move(lines)); });
}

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
  // Milliseconds become seconds with a floor of 0.8: 500 gives 0.8, 3000 gives 3.
  _post([this, name, duration_ms] { bg->panels().focus(name, std::max(0.8, duration_ms / 1000.0)); });
}

void OstrelUI::play_success_sfx() {
  _post([this] { sound_manager->play_success(); });
}

// ---------------------------------------------------------------- debug log

void OstrelUI::write_debug(const std::string& text, const std::string& level) {
  // Line breaks and runs of spaces collapse to single spaces, so each entry is one line, and blank
  // text is dropped.
  const QString cleaned = QString::fromStdString(text).simplified();
  if (cleaned.isEmpty()) return;
  _post([this, cleaned = cleaned.toStdString(), level] { _settings->add_debug_entry(cleaned, level); });
}

}  // namespace ostrel
