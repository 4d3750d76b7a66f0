#include "session/audio_routing.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "platform/process.h"
#include "platform/sound_server.h"
#include "session/audio.h"
#include "store/app_config.h"

namespace ostrel {
namespace {

// How long a chunk waits for the server's answer after it announced a change of the sources.
constexpr std::chrono::milliseconds CAPTURE_SETTLE_LIMIT{300};
// A stream reopened because its chosen device came back is not reopened for that again sooner.
constexpr std::chrono::milliseconds RETURN_REOPEN_GAP{2000};

std::atomic<unsigned> choice_generation{0};
std::array<std::atomic<unsigned>, 2> routed_generation{};  // [input]: the choice a stream was routed by
std::atomic<bool> monitor_chosen{false};

// [input]: the server's device the user chose and the stream was routed to (empty: the
// server's default), and when a stream was last reopened because it came back.
std::mutex chosen_route_lock;
std::array<std::string, 2> chosen_route;
std::array<std::chrono::steady_clock::time_point, 2> reopened_for_return{};

void set_chosen_route(bool input, const std::string& device) {
  std::lock_guard lock(chosen_route_lock);
  chosen_route[input] = device;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Design note: setenv while other threads may call getenv is a known hazard of the C library.
// The variables are written only here, under this lock, right before an open; their readers are
// libpulse's connections, made while a stream opens, and an open of the other direction may
// read at the same moment (glibc replaces a value's pointer, so such a read sees the old or the
// new text). A libpulse stream of our own would avoid the environment, at the price of a second
// audio engine beside PortAudio.
#ifndef _WIN32
std::mutex environment_lock;
std::array<bool, 2> set_by_us{};  // [input]: we wrote PULSE_SOURCE / PULSE_SINK
#endif

void route_environment(bool input, const std::string* device) {
#if defined(_WIN32)
  (void)input;
  (void)device;  // no PulseAudio-speaking server here: nothing is ever routed through one
#else
  const char* variable = input ? "PULSE_SOURCE" : "PULSE_SINK";
  std::lock_guard lock(environment_lock);
  // The server shows the streams under the program's name instead of its ALSA plug-in's.
  // Set as the program's own: the programs it starts (a browser, a player) keep the server's
  // default devices and their own names.
  if (std::getenv("PULSE_PROP_OVERRIDE") == nullptr)
    set_program_variable("PULSE_PROP_OVERRIDE", "application.name=OSTREL application.icon_name=ostrel");
  if (device) {
    set_program_variable(variable, device->c_str());
    set_by_us[input] = true;
  } else if (set_by_us[input]) {
    set_program_variable(variable, nullptr);  // the server's default again; a variable the user set is left alone
    set_by_us[input] = false;
  }
#endif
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
    set_chosen_route(input, "");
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
  // PortAudio's start of a callback stream through the server's ALSA plug-in never returns
  // while the server has no output at all: no open is tried then.
  if (!input && !target) throw NoServerDevice("no speaker: the sound server has no output");
  route_environment(input, explicit_route ? &target->name : nullptr);
  set_chosen_route(input, chosen_here ? target->name : "");
  if (input) monitor_chosen = chosen_here && target->monitor;
  return {chosen_here, target ? target->description : std::string()};
}

CaptureVerdict capture_route_verdict() {
  static std::atomic<std::chrono::steady_clock::rep> waiting_since{0};  // 0: not waiting
  if (monitor_chosen) return CaptureVerdict::take;
  const OwnStreams streams = own_streams(std::chrono::milliseconds(0));
  if (!streams.reachable) return CaptureVerdict::take;
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  if (!streams.settled) {
    // A change the server announced is being looked at; a watch that never settles is not
    // waited for longer than the limit.
    auto since = waiting_since.load();
    if (since == 0) waiting_since.compare_exchange_strong(since, now);
    since = waiting_since.load();
    if (std::chrono::steady_clock::duration(now - since) < CAPTURE_SETTLE_LIMIT) return CaptureVerdict::wait;
  } else {
    waiting_since = 0;
  }
  return streams.capture == CaptureRoute::monitor ? CaptureVerdict::refuse : CaptureVerdict::take;
}

void check_capture_route() {
  if (capture_route_verdict() == CaptureVerdict::refuse)
    throw std::runtime_error("the sound server moved the microphone stream to a monitor of its outputs");
}

void audio_choice_changed() { ++choice_generation; }

AudioDeviceChoices audio_device_choices(bool input) {
  AudioDeviceChoices choices;
  const SoundDevices server = list_sound_devices();
  if (server.reachable) {
    choices.from_server = true;
    for (const SoundDevice& device : input ? server.sources : server.sinks)
      choices.devices.push_back({device.name, device.description.empty() ? device.name : device.description,
                                 device.is_default, device.monitor});
    return choices;
  }
  try {
    for (const AudioDeviceInfo& device : list_audio_devices()) {
      if ((input ? device.input_channels : device.output_channels) <= 0) continue;
      const bool is_default = input ? device.default_input : device.default_output;
      choices.devices.push_back({device.name, device.name, is_default, false});
    }
  } catch (const std::exception&) {
    // PortAudio could not start: nothing to choose from.
  }
  std::stable_partition(choices.devices.begin(), choices.devices.end(),
                        [](const AudioDeviceChoice& d) { return d.is_default; });
  return choices;
}

bool audio_route_stale(bool input) {
  if (routed_generation[input].load() != choice_generation.load()) return true;
  // The chosen device went, the server moved the stream elsewhere, and the device is back:
  // the stream goes back to it (the server does not always move it back by itself).
  std::string wanted;
  {
    std::lock_guard lock(chosen_route_lock);
    wanted = chosen_route[input];
    if (wanted.empty() || std::chrono::steady_clock::now() - reopened_for_return[input] < RETURN_REOPEN_GAP)
      return false;
  }
  const OwnStreams streams = own_streams(std::chrono::milliseconds(0));
  if (!streams.settled) return false;  // looked at again at the next moment
  const std::vector<std::string>& on = input ? streams.capture_sources : streams.playback_sinks;
  if (on.empty() || contains(on, wanted) || !contains(input ? streams.sources : streams.sinks, wanted)) return false;
  std::lock_guard lock(chosen_route_lock);
  reopened_for_return[input] = std::chrono::steady_clock::now();
  return true;
}

}  // namespace ostrel
