/*
 * Counts one audio direction's failures in a row and derives from them the wait before the next
 * try and a single message per outage. The caller waits next_wait(), reports open_failed() or
 * opened(), then stream_failed() or worked() as the stream fares. An empty string means there is
 * nothing to tell.
 */
#include "session/audio_recovery.h"

#include <algorithm>

namespace ostrel {

std::string DeviceRecovery::outage_text() const {
  if (direction_ == AudioDirection::microphone)
    return ever_opened_ ? "ERR: Mikrofon kayboldu. Yazarak devam edebilirsiniz; mikrofon gelince yeniden dinlerim."
                        : "ERR: Mikrofon bulunamadı. Yazarak konuşabilirsiniz; mikrofon takılınca dinlemeye başlarım.";
  return ever_opened_
             ? "ERR: Hoparlör kayboldu. Yanıtlar yazıyla gelecek; hoparlör gelince yeniden sesli yanıt veririm."
             : "ERR: Hoparlör bulunamadı. Yanıtlar yazıyla gelecek; hoparlör takılınca sesli yanıt veririm.";
}

std::string DeviceRecovery::back_text() const {
  return direction_ == AudioDirection::microphone ? "SYS: Mikrofon bulundu. Dinliyorum..." : "SYS: Hoparlör bulundu.";
}

std::string DeviceRecovery::open_failed(bool restart_helps) {
  // Stays false after a failed open that a restart would not cure.
  last_open_failed_ = restart_helps;
  // A device that was never there is told at once; one that went away after its retries.
  failures_ = std::max(failures_ + 1, ever_opened_ ? 1 : FAILURES_TOLD);
  if (told_ || failures_ < FAILURES_TOLD) return {};
  told_ = true;
  return outage_text();
}

// Leaves the failure count alone, so a device that opens and soon dies keeps counting up.
void DeviceRecovery::opened(Clock::time_point now) {
  ever_opened_ = true;
  last_open_failed_ = false;
  opened_at_ = now;
}

std::string DeviceRecovery::stream_failed(Clock::time_point now) {
  // A stream that lasted DEVICE_STABLE_TIME begins a new run at 1, which next_wait() retries at
  // once.
  failures_ = now - opened_at_ < DEVICE_STABLE_TIME ? failures_ + 1 : 1;
  if (told_ || failures_ < FAILURES_TOLD) return {};
  told_ = true;
  return outage_text();
}

std::string DeviceRecovery::worked(Clock::time_point now) {
  if (failures_ == 0 || now - opened_at_ < DEVICE_STABLE_TIME) return {};
  failures_ = 0;
  if (!told_) return {};
  told_ = false;
  return back_text();
}

std::chrono::milliseconds DeviceRecovery::next_wait() const {
  if (failures_ == 0) return std::chrono::milliseconds(0);
  if (!ever_opened_) return failures_ > DEVICE_RETRIES_OFTEN ? DEVICE_RETRY_INTERVAL_LATER : DEVICE_RETRY_INTERVAL;
  if (failures_ == 1) return std::chrono::milliseconds(0);
  // Two failures wait RECOVERY_FIRST_WAIT, three twice that, seven or more 32 times; the bounded
  // shift cannot overflow as failures grow.
  auto wait = RECOVERY_FIRST_WAIT * (1 << std::min(failures_ - 2, 5));
  return std::min<std::chrono::milliseconds>(wait, DEVICE_RETRY_INTERVAL);
}

}  // namespace ostrel
