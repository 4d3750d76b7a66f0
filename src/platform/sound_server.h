#pragma once
// The desktop's sound server (PulseAudio, or PipeWire through its PulseAudio service) as the
// program sees it: its capture and playback devices by name, where the server put this
// process's capture streams, and a level meter on one source. The server is found as libpulse
// finds it (PULSE_SERVER, else the user's runtime folder) and never started by asking.
// Linux only; on the other systems no server is ever reachable.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace ostrel {

struct SoundDevice {
  std::string name;         // the server's own, stable name ("alsa_input.usb-0d8c_Headset-00.mono")
  std::string description;  // the name people read ("USB Headset Mono")
  bool is_default = false;
  bool monitor = false;  // a source that records what one of the server's outputs plays
};

struct SoundDevices {
  bool reachable = false;
  std::string error;                 // why the server could not be asked, when it could not
  std::vector<SoundDevice> sources;  // the default first, then the microphones, the monitors last
  std::vector<SoundDevice> sinks;    // the default first
};

inline constexpr std::chrono::milliseconds SOUND_SERVER_ASK_LIMIT{1500};

// Asks the server for its devices now. Blocks at most `limit`. Any thread.
SoundDevices list_sound_devices(std::chrono::milliseconds limit = SOUND_SERVER_ASK_LIMIT);

// The device of `devices` a user's choice names: a name or a description equal to `wanted`,
// else the first that holds it as a part, letter case aside; nullptr when none does.
const SoundDevice* find_sound_device(const std::vector<SoundDevice>& devices, const std::string& wanted);

// Where the server holds this process's capture streams (the level meter's aside).
enum class CaptureRoute {
  unknown,     // no server reached, or no capture stream of this process on it
  microphone,  // every one on a source that is not a monitor
  monitor,     // at least one on a monitor: it records what the speakers play
};

// This process's streams on the server (the level meters' aside) and the devices there now.
struct OwnStreams {
  bool reachable = false;
  bool settled = false;  // no change the server announced is still being looked at
  CaptureRoute capture = CaptureRoute::unknown;
  std::vector<std::string> capture_sources;  // the names of the sources the captures are on
  std::vector<std::string> playback_sinks;   // the names of the sinks the playbacks are on
  std::vector<std::string> sources;          // every source's name
  std::vector<std::string> sinks;            // every sink's name
};

// Kept current by one connection for the process that follows the server's events (made on the
// first call, made again after the server went away). When the server announced a change that
// was not looked at yet, waits for it at most `limit` (an event comes before the audio of a
// moved stream). Any thread; cheap while nothing changes.
OwnStreams own_streams(std::chrono::milliseconds limit);
CaptureRoute own_capture_route(std::chrono::milliseconds limit);  // own_streams(limit).capture
// Grows at every change the watch saw: its connection made or lost, a change the server
// announced, the answer to one. While it stays the same, own_streams() has nothing new to say;
// reading it neither connects nor blocks (one atomic load), so it may be asked at every chunk.
unsigned sound_server_changes();

// The loudest sample of a source over the last moments, for a level bar: a peak-detecting
// stream of the server on the source, about 25 figures a second, as long as the meter lives.
// Its stream carries the property ostrel.role=level. Any thread may read level().
class SourceLevelMeter {
 public:
  // `source` is a server name; empty: the default source.
  explicit SourceLevelMeter(const std::string& source);
  ~SourceLevelMeter();
  SourceLevelMeter(const SourceLevelMeter&) = delete;
  SourceLevelMeter& operator=(const SourceLevelMeter&) = delete;

  // 0 (silence, or no server) to 1 (full scale): the peak since the last call.
  double take_level();
  bool running() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace ostrel
