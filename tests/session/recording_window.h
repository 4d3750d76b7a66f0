#pragma once
// A WindowInterface for tests: records every call in order and lets the test wait for one.
// Typed lines go through submit(), which starts the callbacks on new threads as the input bar
// does. Thread-safe.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "session/console_window.h"
#include "session/window_interface.h"

namespace ostrel::test {

using namespace std::chrono_literals;

class RecordingWindow : public WindowInterface {
 public:
  struct Event {
    std::string kind;  // "log", "state", "debug", "activity", "focus", "sfx", "countdown", "caption"
    std::string text;
    std::string detail;  // debug level, focus duration, the caption's answer side
  };

  ~RecordingWindow() override {
    for (auto& t : threads_) t.join();
  }

  void write_log(const std::string& line) override { record({"log", line, ""}); }
  void set_state(SessionState state) override { record({"state", std::string(state_text(state)), ""}); }
  void write_debug(const std::string& text, const std::string& level) override { record({"debug", text, level}); }
  void mark_user_activity(bool active) override { record({"activity", active ? "true" : "false", ""}); }
  void focus_panel(const std::string& section, int duration_ms) override {
    record({"focus", section, std::to_string(duration_ms)});
  }
  void play_success_sfx() override { record({"sfx", "success", ""}); }
  void show_retry_countdown(int seconds_left) override { record({"countdown", std::to_string(seconds_left), ""}); }
  void show_transcription(const std::string& user_text, const std::string& assistant_text) override {
    record({"caption", user_text, assistant_text});
  }
  bool muted() const override {
    std::lock_guard guard(lock_);
    ++gate_reads_;
    changed_.notify_all();
    return muted_.load();
  }
  void wait_for_api_key() override {}
  void install_callbacks(WindowCallbacks callbacks) override {
    std::lock_guard guard(lock_);
    callbacks_ = std::move(callbacks);
    ++installs_;
  }

  // Health reports are kept apart from the events (one comes every few seconds).
  void show_health(const HealthReport& report) override {
    std::lock_guard guard(lock_);
    health_.push_back(report);
    changed_.notify_all();
  }
  // Waits for a health report (at or after report number `from`) that satisfies pred.
  std::optional<HealthReport> wait_for_health(const std::function<bool(const HealthReport&)>& pred,
                                              std::chrono::milliseconds timeout = 10s, std::size_t from = 0) const {
    std::unique_lock guard(lock_);
    std::optional<HealthReport> found;
    changed_.wait_for(guard, timeout, [&] {
      for (std::size_t i = from; i < health_.size(); ++i) {
        if (pred(health_[i])) {
          found = health_[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::size_t health_count() const {
    std::lock_guard guard(lock_);
    return health_.size();
  }

  void set_muted(bool value) { muted_.store(value); }
  double voice_volume() const override { return voice_volume_.load(); }
  void set_voice_volume(double value) { voice_volume_.store(value); }

  WindowCallbacks callbacks() const {
    std::lock_guard guard(lock_);
    return callbacks_;
  }
  int installs() const {
    std::lock_guard guard(lock_);
    return installs_;
  }

  // The input bar's submit: stop words log their line and start on_stop_command; other
  // lines start on_text_command. The callback threads are joined when the window goes.
  void submit(const std::string& typed) {
    std::string text = trim(typed);
    if (text.empty()) return;
    WindowCallbacks cb = callbacks();
    std::lock_guard guard(thread_lock_);
    if (is_stop_word(text)) {
      write_log("SYS: ⏹ Ses kesildi.");
      if (cb.on_stop_command) threads_.emplace_back(cb.on_stop_command);
      return;
    }
    if (cb.on_text_command) threads_.emplace_back(cb.on_text_command, text);
  }
  void toggle_pause(bool paused) {
    WindowCallbacks cb = callbacks();
    std::lock_guard guard(thread_lock_);
    if (cb.on_pause_toggle) threads_.emplace_back(cb.on_pause_toggle, paused);
  }
  void join_callbacks() {
    std::vector<std::thread> running;
    {
      std::lock_guard guard(thread_lock_);
      running.swap(threads_);
    }
    for (auto& t : running) t.join();
  }

  std::vector<Event> events() const {
    std::lock_guard guard(lock_);
    return events_;
  }
  std::vector<std::string> of_kind(const std::string& kind) const {
    std::vector<std::string> out;
    for (const auto& e : events()) {
      if (e.kind == kind) out.push_back(e.text);
    }
    return out;
  }
  std::vector<std::string> logs() const { return of_kind("log"); }
  std::vector<std::string> states() const { return of_kind("state"); }
  std::size_t event_count() const {
    std::lock_guard guard(lock_);
    return events_.size();
  }

  // The microphone reader asks muted() for every chunk it reads while the assistant is silent
  // (paused or not), so this count says how often the microphone gate was passed through.
  std::size_t gate_reads() const {
    std::lock_guard guard(lock_);
    return gate_reads_;
  }
  // Waits until the gate was read `count` more times than at `after`; false at the time-out.
  bool wait_for_gate_reads(std::size_t after, std::size_t count, std::chrono::milliseconds timeout = 5s) const {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return gate_reads_ >= after + count; });
  }

  // Waits for an event (at or after position `from`) that satisfies pred; its position, or -1.
  long wait_for(const std::function<bool(const Event&)>& pred, std::chrono::milliseconds timeout = 10s,
                std::size_t from = 0) const {
    std::unique_lock guard(lock_);
    long found = -1;
    changed_.wait_for(guard, timeout, [&] {
      for (std::size_t i = from; i < events_.size(); ++i) {
        if (pred(events_[i])) {
          found = static_cast<long>(i);
          return true;
        }
      }
      return false;
    });
    return found;
  }
  long wait_for_log(const std::string& text, std::chrono::milliseconds timeout = 10s, std::size_t from = 0) const {
    return wait_for([&](const Event& e) { return e.kind == "log" && e.text == text; }, timeout, from);
  }
  long wait_for_log_prefix(const std::string& prefix, std::chrono::milliseconds timeout = 10s,
                           std::size_t from = 0) const {
    return wait_for([&](const Event& e) { return e.kind == "log" && e.text.rfind(prefix, 0) == 0; }, timeout, from);
  }
  long wait_for_state(const std::string& state, std::chrono::milliseconds timeout = 10s, std::size_t from = 0) const {
    return wait_for([&](const Event& e) { return e.kind == "state" && e.text == state; }, timeout, from);
  }

 private:
  void record(Event event) {
    std::lock_guard guard(lock_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<HealthReport> health_;
  mutable std::size_t gate_reads_ = 0;
  WindowCallbacks callbacks_;
  int installs_ = 0;
  std::atomic<bool> muted_{false};
  std::atomic<double> voice_volume_{1.0};
  std::mutex thread_lock_;
  std::vector<std::thread> threads_;
};

}  // namespace ostrel::test
