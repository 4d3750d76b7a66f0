#pragma once
// The terminal face of the window: log lines, state changes and debug entries are printed, and
// typed lines are handled as the HUD's input bar handles them. Used by `ostrel --console`
// (printing to standard output) and `ostrel call-tool` (printing to standard error).
// Every member may be called from any thread.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "session/window_interface.h"

namespace ostrel {

// "sus", "dur", "stop", "sessiz", "kes": typed alone (in any case, Turkish letters folded, blanks
// around) they cut the assistant's audio.
bool is_stop_word(std::string_view text);

class ConsoleWindow : public WindowInterface {
 public:
  explicit ConsoleWindow(std::FILE* out = stdout);

  void write_log(const std::string& line) override;
  void set_state(SessionState state) override;  // "[STATE] LISTENING", printed when it changes
  // "[HH:MM:SS] LEVEL: text", the text on one line; nothing for an empty text.
  void write_debug(const std::string& text, const std::string& level) override;
  bool debug_is_console() const override { return true; }
  void mark_user_activity(bool active) override {}
  void focus_panel(const std::string& section, int duration_ms) override {}
  void play_success_sfx() override {}
  // "[RETRY] yeniden deneniyor (N s)", once a second while the session waits to connect again.
  void show_retry_countdown(int seconds_left) override;
  bool muted() const override { return muted_.load(); }
  void wait_for_api_key() override;  // returns once mark_api_key_ready() was called
  void install_callbacks(WindowCallbacks callbacks) override;
  // Prints the action and how to answer it: a typed or spoken "evet"/"onayla" allows it,
  // "hayır" refuses (the session hears both); the time-out refuses.
  void ask_confirmation(const std::string& action, std::function<void(bool)> answer) override;

  void set_muted(bool muted) { muted_.store(muted); }
  void mark_api_key_ready() { api_key_ready_.store(true); }
  SessionState state() const;

  // One typed line, as the input bar's submit: trimmed, empty ignored, a stop word logs
  // "SYS: ⏹ Ses kesildi." and starts on_stop_command, anything else starts on_text_command.
  // Callbacks run on new detached threads.
  void handle_input_line(std::string_view line);

 private:
  void print(std::string_view line);

  std::FILE* out_;
  mutable std::mutex lock_;
  WindowCallbacks callbacks_;
  SessionState state_ = SessionState::initialising;
  std::atomic<bool> muted_{false};
  std::atomic<bool> api_key_ready_{false};
};

}  // namespace ostrel
