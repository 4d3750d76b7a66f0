#pragma once
// A WindowInterface for dispatcher tests: records every call as one line, in call order.
//   "state THINKING", "log ERR: ...", "debug ERROR {text}", "focus time 5200", "sfx"
// Tools under test may add their own lines with note() to show where they ran in the order.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "session/window_interface.h"

namespace ostrel::testing {

class DispatchRecorder final : public WindowInterface {
 public:
  void write_log(const std::string& line) override { note("log " + line); }
  void set_state(SessionState state) override { note("state " + std::string(state_text(state))); }
  void write_debug(const std::string& text, const std::string& level) override { note("debug " + level + " " + text); }
  void mark_user_activity(bool active) override { note(active ? "activity on" : "activity off"); }
  void focus_panel(const std::string& section, int duration_ms) override {
    note("focus " + section + " " + std::to_string(duration_ms));
  }
  void play_success_sfx() override { note("sfx"); }
  // Kept apart from events(): the tool at work as the window was told, in order ("" = none).
  void show_tool_activity(const std::string& tool_name) override {
    std::lock_guard lock(mutex_);
    tool_activity_.push_back(tool_name);
  }
  std::vector<std::string> tool_activity() const {
    std::lock_guard lock(mutex_);
    return tool_activity_;
  }
  bool muted() const override { return muted_.load(); }
  void wait_for_api_key() override {}
  void install_callbacks(WindowCallbacks) override {}

  void set_muted(bool value) { muted_.store(value); }
  void note(const std::string& line) {
    std::lock_guard lock(mutex_);
    events_.push_back(line);
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    tool_activity_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::string> tool_activity_;
  std::atomic<bool> muted_{false};
};

}  // namespace ostrel::testing
