#include "session/audio_routing.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "platform/sound_server.h"
#include "session/audio.h"
#include "store/app_config.h"

namespace ostrel {
namespace {

// How long a read waits for the server's answer after it announced a change of the sources.
constexpr std::chrono::milliseconds CAPTURE_SETTLE_LIMIT{300};

std::atomic<unsigned> choice_generation{0};
std::array<std::atomic<unsigned>, 2> routed_generation{};  // [input]: the choice a stream was routed by
std::atomic<bool> monitor_chosen{false};

// Design note: setenv while other threads may call getenv is a known hazard of the C library;
// the variables are written only here, under this lock, and PortAudio reads them (through
// libpulse) only under its own lock while a stream opens. A libpulse stream of our own would
// avoid the environment, at the price of a second audio engine beside PortAudio.
std::mutex environment_lock;
std::array<bool, 2> set_by_us{};  // [input]: we wrote PULSE_SOURCE / PULSE_SINK

void route_environment(bool input, const std::string* device) {
  const char* variable = input ? "PULSE_SOURCE" : "PULSE_SINK";
  std::lock_guard lock(environment_lock);
  // The server shows the streams under the program's name instead of its ALSA plug-in's.
  setenv("PULSE_PROP_OVERRIDE", "application.name=OSTREL application.icon_name=ostrel", 0);
  if (device) {
    setenv(variable, device->c_str(), 1);
    set_by_us[input] = true;
  } else if (set_by_us[input]) {
    unsetenv(variable);  // the server's default again; a variable the user set is left alone
    set_by_us[input] = false;
  }
}

}  // namespace

std::string chosen_audio_device(bool input) {
  const char* name = std::getenv(input ? "OSTREL_AUDIO_INPUT" : "OSTREL_AUDIO_OUTPUT");
  if (name && *name) return name;  // the environment wins over the settings
  return config_file_text(input ? AUDIO_INPUT_KEY : AUDIO_OUTPUT_KEY);
}

AudioRoute route_audio_stream(bool input) {
  // Taken before the choice is read: a change made meanwhile leaves the stream stale.
  routed_generation[input] = choice_generation.load();
  const std::string chosen = chosen_audio_device(input);
  if (input) own_capture_route(std::chrono::milliseconds(0));  // the watch connects before the stream exists
  const SoundDevices devices = list_sound_devices();
  if (!devices.reachable) {
    if (input) monitor_chosen = false;
    return {};
  }
  const std::vector<SoundDevice>& list = input ? devices.sources : devices.sinks;
  const SoundDevice* target = find_sound_device(list, chosen);
  const bool chosen_here = target != nullptr;
  bool explicit_route = chosen_here;
  if (!target && !list.empty()) target = &list.front();  // the server's default comes first
  if (input && target && target->monitor && !chosen_here) {
    // A monitor as the default source: the first microphone instead, else none at all.
    const auto microphone = std::find_if(list.begin(), list.end(), [](const SoundDevice& d) { return !d.monitor; });
    target = microphone != list.end() ? &*microphone : nullptr;
    explicit_route = true;
  }
  if (input && !target) throw NoMicrophoneLeft("no microphone: the sound server holds only monitors of its outputs");
  // A speaker stream opened while the server has no output at all never starts: PortAudio's
  // callback thread waits in the ALSA plug-in for ever, holding the lock Pa_StartStream waits on.
  if (!input && !target) throw std::runtime_error("no speaker: the sound server has no output device");
  route_environment(input, explicit_route ? &target->name : nullptr);
  if (input) monitor_chosen = chosen_here && target->monitor;
  return {chosen_here};
}

void check_capture_route() {
  if (monitor_chosen) return;
  if (own_capture_route(CAPTURE_SETTLE_LIMIT) == CaptureRoute::monitor)
    throw std::runtime_error("the sound server moved the microphone stream to a monitor of its outputs");
}

void audio_choice_changed() { ++choice_generation; }

bool audio_route_stale(bool input) { return routed_generation[input].load() != choice_generation.load(); }

}  // namespace ostrel
