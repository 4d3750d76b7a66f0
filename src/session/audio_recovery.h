#pragma once
// What the session does while one direction's audio device is missing or failing: how long it
// waits before the next try, and the few lines it tells the user, once per outage. A missing
// device is never a lost connection: the conversation goes on in text meanwhile.
// Not thread-safe: the task that owns the direction's stream owns its recovery.
#include <chrono>
#include <string>

namespace ostrel {

// A device that was never there is tried this often; one that failed under way is tried again
// at once, then after RECOVERY_FIRST_WAIT, doubling up to this.
inline constexpr std::chrono::milliseconds DEVICE_RETRY_INTERVAL{2000};
inline constexpr std::chrono::milliseconds RECOVERY_FIRST_WAIT{100};

enum class AudioDirection { microphone, speaker };

class DeviceRecovery {
 public:
  explicit DeviceRecovery(AudioDirection direction) : direction_(direction) {}

  // An open failed. Returns the log line to show now (empty when this outage was told already).
  std::string open_failed();
  // A read or a write of the open stream failed: the stream is to be closed and reopened.
  void stream_failed();
  // The stream is open. Returns the log line that tells the device is back (empty when the
  // outage was never told).
  std::string opened();

  // How long to wait before the next open; zero for the first one after a stream failure.
  std::chrono::milliseconds next_wait() const;
  // The device is missing now (an open failed since it last worked): the speaker drops the
  // answer's audio rather than hold it, the answer still comes as text.
  bool missing() const { return failed_opens_ > 0; }

 private:
  AudioDirection direction_;
  bool ever_opened_ = false;
  bool told_ = false;
  int failed_opens_ = 0;
};

}  // namespace ostrel
