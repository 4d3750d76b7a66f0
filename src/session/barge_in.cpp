/*
 * Turns the stored barge-in word into a mode and decides, from that mode and the capture source,
 * whether the microphone stays open during an answer. The source is looked up in the sound
 * server's list at each call, so a changed default shows at the next one. No state is kept between
 * calls.
 */
#include "session/barge_in.h"

#include <algorithm>
#include <cctype>

#include "platform/sound_server.h"
#include "session/audio.h"
#include "store/app_config.h"

namespace ostrel {
namespace {

std::string folded(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes of UTF-8 text can be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

BargeIn parse_barge_in(const std::string& stored) {
  if (stored == "headphones") return BargeIn::headphones;
  if (stored == "speakers") return BargeIn::speakers;
  return BargeIn::off;
}

BargeIn barge_in_setting() { return parse_barge_in(config_file_text(BARGE_IN_KEY)); }

bool is_echo_cancel_source(const std::string& name, const std::string& description) {
  // The newline stops a match across the seam, such as a name ending in "echo-" before a
  // description starting with "cancel".
  const std::string both = folded(name) + "\n" + folded(description);
  return both.find("echo-cancel") != std::string::npos || both.find("echo cancel") != std::string::npos;
}

bool capture_is_echo_cancelled() {
  const SoundDevices devices = list_sound_devices();
  if (!devices.reachable) return false;
  const SoundDevice* source = nullptr;
  if (const std::string chosen = chosen_audio_device(true); !chosen.empty())
    source = find_sound_device(devices.sources, chosen);
  // A chosen device that is not in the list falls back to the default source, just like no choice.
  if (!source) {
    const auto it =
        std::find_if(devices.sources.begin(), devices.sources.end(), [](const SoundDevice& d) { return d.is_default; });
    if (it != devices.sources.end()) source = &*it;
  }
  return source && !source->monitor && is_echo_cancel_source(source->name, source->description);
}

bool microphone_open_while_speaking(BargeIn mode, bool capture_echo_cancelled) {
  switch (mode) {
    case BargeIn::headphones: return true;
    case BargeIn::speakers: return capture_echo_cancelled;
    case BargeIn::off: break;
  }
  return false;
}

}  // namespace ostrel
