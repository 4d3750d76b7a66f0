// What every system shares of the sound server's unit: finding a device by a user's choice.
#include <cctype>

#include "platform/sound_server.h"

namespace ostrel {
namespace {

std::string folded(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

const SoundDevice* find_sound_device(const std::vector<SoundDevice>& devices, const std::string& wanted) {
  const std::string key = folded(wanted);
  if (key.empty()) return nullptr;
  for (const auto& device : devices)
    if (folded(device.name) == key || folded(device.description) == key) return &device;
  for (const auto& device : devices)
    if (folded(device.name).find(key) != std::string::npos || folded(device.description).find(key) != std::string::npos)
      return &device;
  return nullptr;
}

CaptureRoute own_capture_route(std::chrono::milliseconds limit) { return own_streams(limit).capture; }

}  // namespace ostrel
