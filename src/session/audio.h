#pragma once
// PortAudio for the voice session: the audio library's life in the process (started on first
// use, started again to see devices that came or a sound server that started later), device
// choice with the fallback to PortAudio's own default, and blocking 16-bit mono streams.
// Streams are not thread safe: one thread at a time may use a stream (the session hands each
// blocking read or write to one worker and waits for it). The free functions are thread-safe.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

inline constexpr int CHANNELS = 1;
inline constexpr int SEND_SAMPLE_RATE = 16000;  // microphone
inline constexpr int RECV_SAMPLE_RATE = 24000;  // the model's audio
inline constexpr int CHUNK_SIZE = 1024;         // frames per buffer and per microphone read
inline constexpr std::size_t CHUNK_BYTES = static_cast<std::size_t>(CHUNK_SIZE) * 2;  // 16-bit samples

// Starts PortAudio for the process unless it runs. Silences the ALSA and JACK libraries'
// start-up chatter and PortAudio's own failure lines first. Throws std::runtime_error when
// PortAudio cannot start; the next call tries again.
void ensure_portaudio();

// Waits, at most `limit`, while PortAudio is starting or stopping on another thread; true when
// it is not (any more). A process that ends during the start can leave the JACK client
// library's shared lock held, which hangs every later PortAudio start on the machine, so every
// way out of the program calls this first; a normal exit() waits by itself. Async-signal-safe.
bool wait_for_audio_start(std::chrono::milliseconds limit);
inline constexpr std::chrono::milliseconds AUDIO_START_WAIT_AT_EXIT{2000};

// PortAudio lists the devices once, when it starts: a device plugged in later, or a sound
// server started later, is seen only after a restart (terminate, then initialise), and a
// restart may run only while no stream is open. So a side that has no device asks for one;
// it runs at once when no stream is open, else as soon as the last open stream is closed.
// Holders of an open stream see audio_restart_waiting() and close their stream at the next
// moment they can lose it (the player between answers, the microphone at any chunk), then
// reopen once audio_restarted() says it ran. Returns the ticket to pass to audio_restarted().
unsigned request_audio_restart();
bool audio_restarted(unsigned ticket);
bool audio_restart_waiting();

// Scales 16-bit little-endian samples by `gain` (0 to 1), rounding to the nearest value.
void scale_pcm(std::string& pcm, double gain);

// A device as PortAudio lists it.
struct AudioDeviceInfo {
  int index = -1;
  std::string name;
  int input_channels = 0;
  int output_channels = 0;
  bool default_input = false;
  bool default_output = false;
};
// Every device PortAudio sees now, the defaults first (starting it when it does not run).
// Throws when it cannot start.
std::vector<AudioDeviceInfo> list_audio_devices();

// The device chosen by name for a direction: OSTREL_AUDIO_INPUT or OSTREL_AUDIO_OUTPUT, else
// the settings file's choice (audio_routing.cpp), the empty text when none is chosen. A name
// matches a device's (the sound server's first) exactly or, failing that, as a part of it,
// letter case aside.
std::string chosen_audio_device(bool input);

// The index of the chosen device of the kind ("input" or "output") when one is chosen and
// present, else the default device of the kind (a capture of the speaker, a monitor, is never
// taken for the microphone unless chosen) of the kind ("input" or "output") when it has channels of
// that direction, else the first device that has some, else nothing.
std::optional<int> _get_audio_device_index(const std::string& kind);

// An open, started blocking stream; closed by the destructor (errors of closing ignored).
class AudioStream {
 public:
  AudioStream() = default;  // closed
  AudioStream(AudioStream&&) noexcept;
  AudioStream& operator=(AudioStream&&) noexcept;
  AudioStream(const AudioStream&) = delete;
  AudioStream& operator=(const AudioStream&) = delete;
  ~AudioStream();

  // Reads exactly `frames` frames; input overflow is not an error (samples are lost).
  // Throws std::runtime_error on any other failure.
  std::string read(int frames);
  // Writes the bytes (whole 16-bit frames); blocks until the device accepted them.
  // Output underflow is not an error. Throws std::runtime_error on any other failure.
  void write(const std::string& pcm);
  // Closes the stream; when it was the last open one and a restart waits, runs the restart.
  void close();
  bool is_open() const { return stream_ != nullptr; }

  int sample_rate() const { return rate_; }
  // The name of the device it was opened on: the sound server's device when it goes through
  // one, else as PortAudio lists it.
  const std::string& device_name() const { return device_name_; }
  // The device's own output delay after a write returned (0 for input or a closed stream).
  std::chrono::microseconds output_latency() const;

 private:
  friend AudioStream _open_audio_stream(bool input, bool output);
  AudioStream(void* stream, int rate) : stream_(stream), rate_(rate) {}
  void* stream_ = nullptr;
  int rate_ = 0;
  std::string device_name_;
};

// Opens a stream of exactly one direction: 16000 Hz for input, 24000 Hz for output, CHUNK_SIZE
// frames per buffer, on the chosen device; when that open fails, once more on PortAudio's
// default. Throws std::runtime_error when no stream can be opened.
AudioStream _open_audio_stream(bool input, bool output);

}  // namespace ostrel
