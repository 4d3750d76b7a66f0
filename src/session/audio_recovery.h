#pragma once
// What the session does while one direction's audio device is missing or failing: how long it
// waits before the next try, whether the library must start again first, and the few lines it
// tells the user, once per outage. A missing device is never a lost connection: the
// conversation goes on in text meanwhile.
// Not thread-safe: the task that owns the direction's stream owns its recovery.
#include <chrono>
#include <string>

namespace ostrel {

// A device that was never there is tried this often, and after DEVICE_RETRIES_OFTEN tries less
// often (each try starts the audio library afresh). One that failed under way is tried again
// at once, then after RECOVERY_FIRST_WAIT, doubling up to DEVICE_RETRY_INTERVAL.
inline constexpr std::chrono::milliseconds DEVICE_RETRY_INTERVAL{2000};
inline constexpr std::chrono::milliseconds DEVICE_RETRY_INTERVAL_LATER{5000};
inline constexpr int DEVICE_RETRIES_OFTEN = 15;
inline constexpr std::chrono::milliseconds RECOVERY_FIRST_WAIT{100};
// A stream that fails sooner than this after it opened counts as one more failed try, and a
// device is back for the user once a stream of it has worked this long.
inline constexpr std::chrono::milliseconds DEVICE_STABLE_TIME{1000};
// Failed tries in a row after which the device counts as missing and the user is told: the
// stream failed and opening it again at once did not help.
inline constexpr int FAILURES_TOLD = 2;

enum class AudioDirection { microphone, speaker };

class DeviceRecovery {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DeviceRecovery(AudioDirection direction) : direction_(direction) {}
  AudioDirection direction() const { return direction_; }

  // Each returns the log line to show now, or the empty text (told already, or nothing to say).
  // `restart_helps`: PortAudio's fresh start may find the device (false when the sound server
  // itself said there is none to take: the library sees it as it is).
  std::string open_failed(bool restart_helps = true);
  void opened(Clock::time_point now);
  // A read or a write of the open stream failed: it is closed and reopened.
  std::string stream_failed(Clock::time_point now);
  // A read or a write succeeded.
  std::string worked(Clock::time_point now);

  // How long to wait before the next open.
  std::chrono::milliseconds next_wait() const;
  // The last open failed: PortAudio sees a device that came since only after it started again.
  bool needs_restart() const { return last_open_failed_; }
  // The device is missing now (its retries failed): the speaker drops the answer's audio
  // rather than hold it; the answer still comes as text.
  bool missing() const { return failures_ >= FAILURES_TOLD; }

 private:
  std::string outage_text() const;
  std::string back_text() const;

  AudioDirection direction_;
  bool ever_opened_ = false;
  bool last_open_failed_ = false;
  bool told_ = false;
  int failures_ = 0;  // failed tries in a row
  Clock::time_point opened_at_{};
};

}  // namespace ostrel
