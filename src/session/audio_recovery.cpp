#include "session/audio_recovery.h"

#include <algorithm>

namespace ostrel {

std::string DeviceRecovery::open_failed() {
  ++failed_opens_;
  if (told_) return {};
  told_ = true;
  if (direction_ == AudioDirection::microphone)
    return ever_opened_ ? "ERR: Mikrofon kayboldu. Yazarak devam edebilirsiniz; mikrofon gelince yeniden dinlerim."
                        : "ERR: Mikrofon bulunamadı. Yazarak konuşabilirsiniz; mikrofon takılınca dinlemeye başlarım.";
  return ever_opened_
             ? "ERR: Hoparlör kayboldu. Yanıtlar yazıyla gelecek; hoparlör gelince yeniden sesli yanıt veririm."
             : "ERR: Hoparlör bulunamadı. Yanıtlar yazıyla gelecek; hoparlör takılınca sesli yanıt veririm.";
}

void DeviceRecovery::stream_failed() { failed_opens_ = 0; }

std::string DeviceRecovery::opened() {
  ever_opened_ = true;
  failed_opens_ = 0;
  if (!told_) return {};
  told_ = false;
  return direction_ == AudioDirection::microphone ? "SYS: Mikrofon bulundu. Dinliyorum..." : "SYS: Hoparlör bulundu.";
}

std::chrono::milliseconds DeviceRecovery::next_wait() const {
  if (!ever_opened_ && failed_opens_ > 0) return DEVICE_RETRY_INTERVAL;
  if (failed_opens_ == 0) return std::chrono::milliseconds(0);
  auto wait = RECOVERY_FIRST_WAIT * (1 << std::min(failed_opens_ - 1, 5));
  return std::min<std::chrono::milliseconds>(wait, DEVICE_RETRY_INTERVAL);
}

}  // namespace ostrel
