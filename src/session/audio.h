#pragma once
// PortAudio for the voice session: the audio library's life in the process (started on first
// use, started again to see devices that came or a sound server that started later), device
// choice with the fallback to PortAudio's own default, and blocking 16-bit mono streams.
// callback-fed 16-bit mono streams. Streams are not thread safe: one thread at a time may use a
// stream. The free functions are thread-safe.
#include <exception>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

inline constexpr int CHANNELS = 1;
inline constexpr int SEND_SAMPLE_RATE = 16000;  // microphone
inline constexpr int RECV_SAMPLE_RATE = 24000;  // the model's audio
inline constexpr int CHUNK_SIZE = 1024;         // frames per buffer and per microphone read
inline constexpr std::size_t CHUNK_BYTES = static_cast<std::size_t>(CHUNK_SIZE) * 2;  // 16-bit samples
// Silence played ahead of audio that finds the speaker idle (an answer's start, or a gap the
// network left): later audio of the same burst gets this much time to arrive.
inline constexpr int PLAYBACK_PREBUFFER_FRAMES = RECV_SAMPLE_RATE * 80 / 1000;
// The speaker's ring: about 5.5 s of audio; the rest of an answer waits in the playback queue.
inline constexpr std::size_t SPEAKER_RING_FRAMES = 1u << 17;
// The microphone's ring: about 4 s of audio.
inline constexpr std::size_t MICROPHONE_RING_FRAMES = 1u << 16;
// What the speaker played waits this long for an echo canceller (about 1.4 s).
inline constexpr std::size_t SPEAKER_PLAYED_FRAMES = 1u << 15;
// A device whose callback has not run for this long has stopped.
inline constexpr std::chrono::milliseconds STREAM_STALL_LIMIT{1500};
// Until its callback ran this many times, a stream is starting and the limit is the longer one:
// through the sound server's ALSA plug-in a stream is called back a few times as it opens,
// then not for almost two seconds while the server starts it.
inline constexpr std::uint64_t STREAM_SETTLED_CALLBACKS = 8;
inline constexpr std::chrono::milliseconds STREAM_START_STALL_LIMIT{5000};
// A stream that has not started within this long is given up as failed (see _open_audio_stream).
inline constexpr std::chrono::milliseconds STREAM_OPEN_LIMIT{5000};
// A device without a clock of its own may run this many buffers ahead of real time.
inline constexpr int UNCLOCKED_LEAD_BUFFERS = 6;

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

// What the speaker's callback counted since the stream opened.
struct PlaybackCounters {
  std::uint64_t dry_runs = 0;           // audio ran out while it played (the answer's end included)
  std::uint64_t device_underflows = 0;  // the device itself ran short (the callback came late)
};

// An open, started stream fed by the device's callback through a lock-free ring: the callback
// never waits on the session, and the session never blocks on the device. A speaker stream
// plays silence whenever no audio waits, so the device never runs dry and restarts; audio that
// finds it idle is delayed by PLAYBACK_PREBUFFER_FRAMES of silence, which absorbs the network's
// jitter. A microphone stream keeps what the device captured until read (MICROPHONE_RING_FRAMES
// at most: older samples are lost, as an input overflow loses them).
// Devices without a clock of their own (files, null sinks) would call the callback as fast as
// it returns; the callback then holds itself to real time, a few buffers ahead at most.
// One thread at a time may use a stream (the session loop); closed by the destructor.
class AudioStream {
 public:
  using Clock = std::chrono::steady_clock;

  AudioStream();  // closed
  AudioStream(AudioStream&&) noexcept;
  AudioStream& operator=(AudioStream&&) noexcept;
  AudioStream(const AudioStream&) = delete;
  AudioStream& operator=(const AudioStream&) = delete;
  ~AudioStream();

  // Throws std::runtime_error when the device stopped (its callback ended or has not run for
  // STREAM_STALL_LIMIT, STREAM_START_STALL_LIMIT while it starts), or the sound server moved the microphone's capture to a monitor the
  // user did not choose (check_capture_route): the stream must be closed and opened again.
  void check() const;
  // What check() would throw, or nothing while the stream is well.
  std::exception_ptr failure() const;
  // Closes the stream; when it was the last open one and a restart waits, runs the restart.
  void close();
  bool is_open() const { return stream_ != nullptr; }
  int sample_rate() const { return rate_; }
  // The name of the device it was opened on: the sound server's device when it goes through
  // one, else as PortAudio lists it.
  const std::string& device_name() const { return device_name_; }

  // Microphone. Takes the next `frames` captured frames as 16-bit little-endian bytes, or
  // nothing when fewer wait or the sound server's route of the capture is not known to be a
  // microphone (capture_route_verdict; check() then tells a refusal); never blocks.
  std::optional<std::string> read_chunk(int frames);
  // Drops what was captured and not read yet.
  void skip_captured();
  // When `frames` frames are expected to wait (the device's next callback), at the earliest now.
  Clock::time_point chunk_expected_at(int frames) const;

  // Speaker. Queues as many whole frames of `pcm` (16-bit little-endian) as the ring holds
  // and returns the bytes taken; never blocks.
  std::size_t write_some(std::string_view pcm);
  // Frames queued and not yet taken by the device.
  std::size_t queued_frames() const;
  // Room for this many more frames.
  std::size_t free_frames() const;
  // Drops every queued frame at once; what the device already holds still plays.
  void discard_queued();
  // When the last queued sample will have left the speaker, by the device's own clock: past
  // once it played. An estimate while frames still wait in the ring.
  Clock::time_point played_out_at() const;
  PlaybackCounters playback_counters() const;
  // The exact signal the speaker played (answers and silence alike), kept from the call on for
  // an echo canceller's reference: SPEAKER_PLAYED_FRAMES at most wait, older samples are lost.
  void keep_played(bool on);
  // Takes up to `max` frames of what was played, oldest first.
  std::size_t take_played(std::int16_t* to, std::size_t max);
  // From a callback to its buffer being heard, as the device last said.
  Clock::duration output_delay() const;

  struct State;  // shared with the device's callback

 private:
  friend AudioStream _open_audio_stream(bool input, bool output);
  AudioStream(void* stream, std::unique_ptr<State> state);
  void* stream_ = nullptr;
  int rate_ = 0;
  std::string device_name_;
  std::unique_ptr<State> state_;
};

// Opens a stream of exactly one direction: 16000 Hz for input, 24000 Hz for output, CHUNK_SIZE
// frames per buffer, on the chosen device; when that open fails, once more on PortAudio's
// default. Throws std::runtime_error when no stream can be opened, or when the open has not
// returned within STREAM_OPEN_LIMIT: that open is left on a thread of its own, which closes the
// stream should it ever return, and PortAudio is not started afresh while it waits.
AudioStream _open_audio_stream(bool input, bool output);

}  // namespace ostrel
