#pragma once
// Which device each direction's next stream opens on, and what an open stream checks of it.
// Through a sound server (PulseAudio, PipeWire) PortAudio sees only its "pulse" and "default"
// devices, never the headset or the built-in card: a device of the server is chosen by its name
// in PULSE_SOURCE or PULSE_SINK, set before the stream opens, which libpulse in the ALSA plug-in
// reads when it connects. Without a server the choice goes to PortAudio's own device names.
// Any thread.
#include <stdexcept>
#include <string>

namespace ostrel {

// No capture device is left but the monitors of the outputs, and the user chose none of them.
class NoMicrophoneLeft : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
// only monitors (a monitor the user chose is taken). Names the streams "OSTREL" for the server.
AudioRoute route_audio_stream(bool input);

// After each read of the microphone: throws std::runtime_error when the server moved this
// process's capture to a monitor the user did not choose (its last microphone went away), so
// that nothing the monitor recorded goes anywhere.
void check_capture_route();

// The choice of a device changed (the settings panel): each direction's open stream is given up
// at its next moment (see audio_route_stale) and opened again on the device now chosen.
void audio_choice_changed();
// Whether the direction's stream was routed before the last change of the choice.
bool audio_route_stale(bool input);

}  // namespace ostrel
