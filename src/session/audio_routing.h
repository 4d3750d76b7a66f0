#pragma once
// Which device each direction's next stream opens on, and what an open stream checks of it.
// Through a sound server (PulseAudio, PipeWire) PortAudio sees only its "pulse" and "default"
// devices, never the headset or the built-in card: a device of the server is chosen by its name
// in PULSE_SOURCE or PULSE_SINK, set before the stream opens, which libpulse in the ALSA plug-in
// reads when it connects. Without a server the choice goes to PortAudio's own device names.
// Any thread.
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel {

// The sound server holds no device the stream could open on: starting PortAudio afresh would
// not change that.
class NoServerDevice : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// No capture device is left but the monitors of the outputs, and the user chose none of them.
class NoMicrophoneLeft : public NoServerDevice {
 public:
  using NoServerDevice::NoServerDevice;
};

struct AudioRoute {
  // The chosen device is the server's: the stream opens on PortAudio's device that goes
  // through the server, not on one whose name matches the choice.
  bool on_server = false;
  // The server's device the stream goes to when it opens through the server (its description,
  // as people read it); empty without a server.
  std::string server_device;
};

// Right before a stream of the direction opens, outside the audio library's lock (it asks the
// server, at most SOUND_SERVER_ASK_LIMIT): routes the stream to the chosen device of the server,
// or to the server's default one. Throws NoMicrophoneLeft for a microphone when the server holds
// only monitors (a monitor the user chose is taken), NoServerDevice for a speaker when it has no
// output. Names the streams "OSTREL" for the server.
AudioRoute route_audio_stream(bool input);

// Before each chunk of the microphone is taken: whether the server holds this process's capture
// on a monitor the user did not choose (its last microphone went away), so that nothing the
// monitor recorded goes anywhere. Never blocks: while the server's announced change is being
// looked at (a moment), the chunk waits.
enum class CaptureVerdict { take, wait, refuse };
CaptureVerdict capture_route_verdict();
// Throws std::runtime_error when the verdict is refuse (the stream must be closed).
void check_capture_route();

// The choice of a device changed (the settings panel): each direction's open stream is given up
// at its next moment (see audio_route_stale) and opened again on the device now chosen.
void audio_choice_changed();
// Whether the direction's open stream should be opened again: it was routed before the last
// change of the choice, or the device chosen for it went, the server moved the stream to
// another, and the device is back. Cheap: called at every chunk.
bool audio_route_stale(bool input);

// A device a user may choose for a direction: `value` is what the settings file keeps (the
// sound server's name, or PortAudio's), `label` what the user reads.
struct AudioDeviceChoice {
  std::string value;
  std::string label;
  bool is_default = false;
  bool monitor = false;
};
struct AudioDeviceChoices {
  bool from_server = false;                // the sound server's devices, else PortAudio's
  std::vector<AudioDeviceChoice> devices;  // the default first (monitors last)
};
// The devices of the direction now. Blocks while it asks the server (at most
// SOUND_SERVER_ASK_LIMIT) or, without one, PortAudio. Any thread.
AudioDeviceChoices audio_device_choices(bool input);

}  // namespace ostrel
