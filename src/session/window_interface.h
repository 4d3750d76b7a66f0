#pragma once
// The HUD as the voice session sees it. The Qt window implements it by posting to the UI thread;
// the console face prints; tests record. Every entry point may be called from any thread and
// returns without waiting for the UI (wait_for_api_key excepted). Calls made from one thread
// take effect in the order they were made.
#include <functional>
#include <string>

#include "session/health_report.h"
#include "session/session_state.h"

namespace ostrel {

// Callbacks the session controller installs on the window. The window starts each on a new
// short-lived thread and never waits for it. Unset ones are not called.
struct WindowCallbacks {
  std::function<void(std::string)> on_text_command;   // a typed line (not a stop word)
  std::function<void(bool)> on_pause_toggle;          // the new paused value
  std::function<void()> on_stop_command;              // a stop word was typed
  std::function<void(bool)> on_effects_state_change;  // sound effects now active or not
  std::function<void(std::string)> on_voice_change;   // left unset by the session
};

// Virtual members take no default arguments (a default binds to the caller's static type, so an
// implementation's own default would silently differ); callers pass every argument.
class WindowInterface {
 public:
  virtual ~WindowInterface() = default;

  virtual void write_log(const std::string& line) = 0;
  virtual void set_state(SessionState state) = 0;
  virtual void write_debug(const std::string& text, const std::string& level) = 0;
  // True when the debug entries are printed on the console itself (the terminal face), which
  // already shows the console's own lines.
  virtual bool debug_is_console() const { return false; }
  virtual void mark_user_activity(bool active) = 0;
  virtual void focus_panel(const std::string& section, int duration_ms) = 0;
  virtual void play_success_sfx() = 0;
  virtual bool muted() const = 0;  // atomic read
  // The assistant's voice level, 0 to 1, apart from the effects' level (atomic read).
  virtual double voice_volume() const { return 1.0; }
  virtual void wait_for_api_key() = 0;  // blocks the caller until a usable key is configured
  // The service rejected the configured key: show where it is changed (the setup screen in
  // its edit mode). Faces without such a screen do nothing.
  virtual void show_api_key_setup() {}
  // A tool call starts (`tool_name`), or the one running ended (empty). While a tool runs the
  // window shows it at work (THINKING, with what the tool does), whatever the log is typing.
  virtual void show_tool_activity(const std::string& /*tool_name*/) {}
  // The current turn's transcription so far, the user's words and the answer's, shown as a
  // provisional caption before the turn completes. Both empty: the turn ended; its exchange
  // follows through write_log as a record of what was said (no new wait for an answer).
  virtual void show_transcription(const std::string& /*user_text*/, const std::string& /*assistant_text*/) {}
  // The connection is down and the next attempt comes in `seconds` (a countdown is shown);
  // 0 or less: no wait any more (connecting now, or connected).
  virtual void show_reconnect_wait(int /*seconds*/) {}
  // The session is waiting before it tries to connect again ("yeniden deneniyor (N s)"), told
  // once a second; 0 when the wait is over. The window shows it as its reconnect countdown.
  virtual void show_retry_countdown(int seconds_left) { show_reconnect_wait(seconds_left); }

  // How the session is doing, told every few seconds (HEALTH_REPORT_PERIOD) from the start on:
  // the window's health card shows it. Faces without such a card ignore it.
  virtual void show_health(const HealthReport& /*report*/) {}

  // A tool waits for the user's yes (the setting "Eylemlerden önce onay iste"): `action` is the
  // exact action, in lines. The window shows it and may answer through `answer` (once, from
  // any thread): true for its confirm button or Enter, false for its refuse button or Escape.
  // The session may end the question by other means (the user's words, the time-out); it then
  // calls again with an empty `action` (and an empty `answer`): the question is closed. A face
  // that cannot show a question refuses at once, so nothing it cannot show runs.
  virtual void ask_confirmation(const std::string& action, std::function<void(bool)> answer) {
    if (!action.empty() && answer) answer(false);
  }

  // Replaces the installed callbacks (thread-safe).
  virtual void install_callbacks(WindowCallbacks callbacks) = 0;
};

}  // namespace ostrel
