#include "session/audio.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <portaudio.h>

#include "session/audio_ring.h"
#include "session/audio_routing.h"

namespace ostrel {

using Clock = std::chrono::steady_clock;

void keep_portaudio_quiet();  // portaudio_quiet.cpp

namespace {

// ALSA and JACK print their probing to stderr while PortAudio starts. They are silenced through
// their own hooks, found at run time so the program links neither library directly.
extern "C" void alsa_silent_handler(const char*, int, const char*, int, const char*, ...) {}
extern "C" void jack_silent_handler(const char*) {}

void silence_audio_libraries() {
#ifndef _WIN32
  using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
  using AlsaSetHandler = int (*)(AlsaHandler);
  using JackHandler = void (*)(const char*);
  using JackSetHandler = void (*)(JackHandler);
  if (auto set = reinterpret_cast<AlsaSetHandler>(dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler")))
    set(&alsa_silent_handler);
  if (auto set = reinterpret_cast<JackSetHandler>(dlsym(RTLD_DEFAULT, "jack_set_error_function")))
    set(&jack_silent_handler);
  if (auto set = reinterpret_cast<JackSetHandler>(dlsym(RTLD_DEFAULT, "jack_set_info_function")))
    set(&jack_silent_handler);
#endif
  keep_portaudio_quiet();
}

enum StartState : int { NOT_STARTED, STARTING, STARTED };
std::atomic<int> start_state{NOT_STARTED};

// PortAudio's life: every start, stop, device query and open runs under this lock; reads and
// writes of open streams do not need it (no restart runs while a stream is open).
std::mutex library_lock;
bool library_running = false;
int open_streams = 0;
unsigned restarts_asked = 0;
unsigned restarts_done = 0;
std::atomic<bool> restart_waits{false};
int stuck_opens = 0;  // opens given up while they had not returned
std::once_flag exit_hook_once;

std::string pa_message(PaError err) {
  if (err == paUnanticipatedHostError) {
    const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo();
    if (info && info->errorText && *info->errorText) return std::string(Pa_GetErrorText(err)) + ": " + info->errorText;
  }
  return Pa_GetErrorText(err);
}

// Under library_lock. The start state covers the stop as well: closing the JACK client takes
// the same shared lock as opening it.
PaError start_library_locked() {
  if (library_running) return paNoError;
  std::call_once(exit_hook_once, [] { std::atexit([] { wait_for_audio_start(AUDIO_START_WAIT_AT_EXIT); }); });
  start_state = STARTING;
  silence_audio_libraries();
  PaError err = Pa_Initialize();
  start_state = STARTED;
  library_running = err == paNoError;
  return err;
}

void restart_library_locked() {
  // Terminating PortAudio under an open that never returned would close its stream beneath it:
  // the library keeps running, with the devices it saw.
  if (library_running && stuck_opens == 0) {
    start_state = STARTING;
    Pa_Terminate();
    library_running = false;
    start_state = STARTED;
  }
  start_library_locked();  // a failed start is tried again by the next open
  restarts_done = restarts_asked;
  restart_waits = false;
}

void ensure_library_locked() {
  PaError err = start_library_locked();
  if (err != paNoError) throw std::runtime_error("PortAudio could not start: " + pa_message(err));
}

bool has_channels(const PaDeviceInfo* info, bool input) {
  if (!info) return false;
  return input ? info->maxInputChannels > 0 : info->maxOutputChannels > 0;
}

std::string folded(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::optional<int> chosen_index_locked(bool input) {
  const std::string wanted = folded(chosen_audio_device(input));
  if (wanted.empty()) return std::nullopt;
  std::optional<int> partial;
  const PaDeviceIndex count = Pa_GetDeviceCount();
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (!has_channels(info, input) || !info->name) continue;
    const std::string name = folded(info->name);
    if (name == wanted) return i;
    if (!partial && name.find(wanted) != std::string::npos) partial = i;
  }
  return partial;
}

// A capture device that records what the speaker plays: never taken as the microphone unless
// the user chose it by name, or the assistant would hear itself and other programs' sound.
bool is_monitor(const PaDeviceInfo* info) {
  return info && info->name && folded(info->name).find("monitor") != std::string::npos;
}

bool usable(const PaDeviceInfo* info, bool input) { return has_channels(info, input) && !(input && is_monitor(info)); }

// PortAudio's device that goes through the sound server: its "pulse" device, else its default.
std::optional<int> server_device_index_locked(bool input) {
  const PaDeviceIndex count = Pa_GetDeviceCount();
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (has_channels(info, input) && info->name && std::string(info->name) == "pulse") return i;
  }
  PaDeviceIndex preferred = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
  if (preferred != paNoDevice && has_channels(Pa_GetDeviceInfo(preferred), input)) return preferred;
  return std::nullopt;
}

std::optional<int> device_index_locked(bool input) {
  if (auto chosen = chosen_index_locked(input)) return chosen;
  PaDeviceIndex preferred = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
  if (preferred != paNoDevice && usable(Pa_GetDeviceInfo(preferred), input)) return preferred;
  PaDeviceIndex count = Pa_GetDeviceCount();
  for (PaDeviceIndex i = 0; i < count; ++i) {
    if (usable(Pa_GetDeviceInfo(i), input)) return i;
  }
  return std::nullopt;
}

}  // namespace

void ensure_portaudio() {
  std::lock_guard lock(library_lock);
  ensure_library_locked();
}

bool wait_for_audio_start(std::chrono::milliseconds limit) {
  // Plain polling: no lock or condition variable, so that a signal handler may call it too.
  for (auto waited = std::chrono::milliseconds(0); start_state.load() == STARTING && waited < limit;
       waited += std::chrono::milliseconds(1)) {
    // One million nanoseconds is 1 ms, so a limit of 2000 ms allows about 2000 rounds. A sleep cut
    // short by a signal still counts as a full round.
    timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
  return start_state.load() != STARTING;
}

unsigned request_audio_restart() {
  std::lock_guard lock(library_lock);
  if (!restart_waits) ++restarts_asked;  // one waiting restart serves every side that asks
  const unsigned ticket = restarts_asked;
  if (open_streams == 0) {
    restart_library_locked();
  } else {
    restart_waits = true;
  }
  return ticket;
}

bool audio_restarted(unsigned ticket) {
  std::lock_guard lock(library_lock);
  return static_cast<int>(restarts_done - ticket) >= 0;
}

bool audio_restart_waiting() { return restart_waits.load(); }

void scale_pcm(std::string& pcm, double gain) {
  if (!(gain < 1.0)) return;
  const int factor = static_cast<int>(std::lround(std::max(gain, 0.0) * 32768.0));  // Q15
  for (std::size_t at = 0; at + 1 < pcm.size(); at += 2) {
    const auto low = static_cast<unsigned char>(pcm[at]);
    const auto high = static_cast<unsigned char>(pcm[at + 1]);
    const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    const auto scaled = static_cast<std::int16_t>((sample * factor + (1 << 14)) >> 15);
    const auto bits = static_cast<std::uint16_t>(scaled);
    pcm[at] = static_cast<char>(bits & 0xFF);
    pcm[at + 1] = static_cast<char>(bits >> 8);
  }
}

std::vector<AudioDeviceInfo> list_audio_devices() {
  std::lock_guard lock(library_lock);
  ensure_library_locked();
  std::vector<AudioDeviceInfo> devices;
  const PaDeviceIndex default_input = Pa_GetDefaultInputDevice();
  const PaDeviceIndex default_output = Pa_GetDefaultOutputDevice();
  const PaDeviceIndex count = Pa_GetDeviceCount();
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (!info) continue;
    devices.push_back({i, info->name ? info->name : "", info->maxInputChannels, info->maxOutputChannels,
                       i == default_input, i == default_output});
  }
  // The defaults first, the others in PortAudio's order.
  std::stable_partition(devices.begin(), devices.end(),
                        [](const AudioDeviceInfo& d) { return d.default_input || d.default_output; });
  return devices;
}

std::optional<int> _get_audio_device_index(const std::string& kind) {
  std::lock_guard lock(library_lock);
  ensure_library_locked();
  return device_index_locked(kind == "input");
}

// The device's side of a stream. The callback owns the fields marked so; the atomics are how
// the session reads what it did.
struct AudioStream::State {
  State(bool input, int rate) : input(input), rate(rate), ring(input ? MICROPHONE_RING_FRAMES : SPEAKER_RING_FRAMES) {}

  const bool input;
  const int rate;
  SampleRing ring;                           // speaker: the session pushes, the callback pops; microphone: the reverse
  SampleRing played{SPEAKER_PLAYED_FRAMES};  // speaker: what it played, while keep_played is on
  std::atomic<bool> keep_played{false};

  // Callback only.
  Clock::time_point due{};  // when the frames handed over so far are due at real time
  bool clock_started = false;
  bool playing = false;          // speaker: audio is coming out (no prebuffer pending)
  int prebuffer_left = 0;        // speaker: silence still to play before the waiting audio
  std::uint64_t overflowed = 0;  // microphone: samples the full ring could not take

  // Written by the callback, read by the session.
  std::atomic<Clock::rep> last_callback{0};    // steady time of the callback's start
  std::atomic<std::uint64_t> callbacks{0};     // since the open
  std::atomic<Clock::rep> next_callback{0};    // when the next one is expected
  std::atomic<Clock::rep> audio_played_at{0};  // speaker: steady time the last sample taken leaves it
  std::atomic<Clock::rep> output_delay{0};     // speaker: from a callback to its buffer being heard
  std::atomic<std::uint64_t> dry_runs{0};
  std::atomic<std::uint64_t> device_underflows{0};
};

namespace {

Clock::duration frames_duration(std::uint64_t frames, int rate) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
      static_cast<std::int64_t>(frames * 1'000'000'000ULL / static_cast<std::uint64_t>(rate))));
}

// Holds a device without a clock to real time. A real device calls back at its own pace, a few
// buffers ahead at its start, and never reaches the lead; a file or null device calls back as
// fast as the callback returns, and is slowed here. Returns how far ahead of real time the
// frames handed over so far run (at most the lead).
// Design note: sleeping in an audio callback is wrong for a real device, whose buffer it would
// starve; it happens here only on devices that have no deadline at all.
Clock::duration pace_callback(AudioStream::State& state, unsigned long frames, Clock::time_point now) {
  if (!state.clock_started || state.due < now) state.due = now;  // behind real time: no credit is kept
  state.clock_started = true;
  const Clock::duration period = frames_duration(frames, state.rate);
  state.due += period;
  const Clock::duration lead = period * UNCLOCKED_LEAD_BUFFERS;
  const Clock::duration ahead = state.due - now;
  const Clock::duration pause = ahead > lead ? ahead - lead : Clock::duration::zero();
  // The next callback comes after the pause, and no sooner than a real device's next buffer:
  // told before the pause, so that a reader waiting for it does not look again and again.
  state.next_callback.store((now + std::max(pause, period)).time_since_epoch().count(), std::memory_order_release);
  if (pause > Clock::duration::zero()) {
    timespec wait{
        static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(pause).count()),
        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(pause).count() % 1'000'000'000)};
    ::nanosleep(&wait, nullptr);
  }
  return std::min(ahead, lead);
}

void fill_speaker(AudioStream::State& state, std::int16_t* out, unsigned long frames,
                  const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags, Clock::time_point now,
                  Clock::duration ahead) {
  if (flags & paOutputUnderflow) state.device_underflows.fetch_add(1, std::memory_order_relaxed);
  std::size_t at = 0;
  std::size_t last_audio_end = 0;  // the offset just after the last sample of audio placed
  bool discarded = false;
  if (!state.playing && state.ring.available() > 0) {
    state.playing = true;
    state.prebuffer_left = PLAYBACK_PREBUFFER_FRAMES;
  }
  if (state.playing) {
    const std::size_t silence = std::min<std::size_t>(static_cast<std::size_t>(state.prebuffer_left), frames);
    std::fill(out, out + silence, std::int16_t{0});
    state.prebuffer_left -= static_cast<int>(silence);
    at = silence;
    if (at < frames) {
      const std::size_t taken = state.ring.pop(out + at, frames - at, &discarded);
      at += taken;
      if (taken > 0) last_audio_end = at;
      if (at < frames) {
        state.playing = false;  // ran dry: an interruption, the answer's end or a late network
        if (!discarded) state.dry_runs.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }
  std::fill(out + at, out + frames, std::int16_t{0});
  // When this buffer is heard: by the device's report, or, for a device without a clock, once
  // real time catches up with what was handed over (whichever is later).
  Clock::duration delay = ahead - frames_duration(frames, state.rate);
  if (time && time->outputBufferDacTime > time->currentTime && time->currentTime > 0) {
    const auto reported = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(time->outputBufferDacTime - time->currentTime));
    if (reported < std::chrono::seconds(2)) delay = std::max(delay, reported);
  }
  if (delay < Clock::duration::zero()) delay = Clock::duration::zero();
  state.output_delay.store(delay.count(), std::memory_order_relaxed);
  if (state.keep_played.load(std::memory_order_relaxed)) state.played.push(out, frames);  // a full ring drops the rest
  if (last_audio_end > 0 || discarded) {
    const Clock::time_point heard = now + delay + frames_duration(last_audio_end, state.rate);
    state.audio_played_at.store(heard.time_since_epoch().count(), std::memory_order_release);
  }
}

int stream_callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                    PaStreamCallbackFlags flags, void* user) {
  auto& state = *static_cast<AudioStream::State*>(user);
  const Clock::time_point now = Clock::now();
  state.last_callback.store(now.time_since_epoch().count(), std::memory_order_release);
  state.callbacks.fetch_add(1, std::memory_order_relaxed);
  if (state.input) {
    const std::size_t taken = state.ring.push(static_cast<const std::int16_t*>(input), frames);
    state.overflowed += frames - taken;
    pace_callback(state, frames, now);
  } else {
    // The pace first: a device without a clock has its buffer heard only once real time
    // catches up.
    const Clock::duration ahead = pace_callback(state, frames, now);
    fill_speaker(state, static_cast<std::int16_t*>(output), frames, time, flags, now, ahead);
  }
  return paContinue;
}

PaError try_open(PaStream** stream, bool input, std::optional<int> device, int rate, AudioStream::State* state,
                 std::string& name) {
  PaDeviceIndex index = device ? *device : (input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice());
  if (index == paNoDevice) return paInvalidDevice;
  const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
  if (!info || (!device && input && is_monitor(info))) return paInvalidDevice;
  name = info->name ? info->name : "";
  PaStreamParameters params{};
  params.device = index;
  params.channelCount = CHANNELS;
  params.sampleFormat = paInt16;
  params.suggestedLatency = input ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
  params.hostApiSpecificStreamInfo = nullptr;
  PaError err = Pa_OpenStream(stream, input ? &params : nullptr, input ? nullptr : &params, rate, CHUNK_SIZE, paNoFlag,
                              &stream_callback, state);
  if (err != paNoError) return err;
  err = Pa_StartStream(*stream);
  if (err != paNoError) {
    Pa_CloseStream(*stream);
    *stream = nullptr;
  }
  return err;
}

// An open on a thread of its own. Through the sound server's ALSA plug-in, a sink that went
// away between the route's check and the open leaves Pa_StartStream waiting for ever (the
// device's thread ended holding the stream's start lock); the caller waits at most
// STREAM_OPEN_LIMIT and then abandons it. The thread keeps the stream's state alive for the
// callback and closes the stream itself if it ever returns.
struct PendingOpen {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;       // under lock
  bool abandoned = false;  // under lock
  PaStream* stream = nullptr;
  PaError err = paNoError;
  std::string name;
  std::unique_ptr<AudioStream::State> state;
};

// Under library_lock, held while it waits. Returns false when the open did not return in time.
bool open_within_limit(const std::shared_ptr<PendingOpen>& pending, bool input, std::optional<int> device, int rate) {
  std::thread([pending, input, device, rate] {
    PaStream* stream = nullptr;
    std::string name;
    PaError err = try_open(&stream, input, device, rate, pending->state.get(), name);
    if (err != paNoError && device) err = try_open(&stream, input, std::nullopt, rate, pending->state.get(), name);
    {
      std::lock_guard lock(pending->lock);
      pending->stream = stream;
      pending->err = err;
      pending->name = std::move(name);
      pending->done = true;
      if (!pending->abandoned) {
        pending->finished.notify_all();
        return;
      }
    }
    std::lock_guard lock(library_lock);  // nobody waits any more: the late stream is closed here
    if (stream) Pa_CloseStream(stream);
    --stuck_opens;
  }).detach();
  std::unique_lock lock(pending->lock);
  if (pending->finished.wait_for(lock, STREAM_OPEN_LIMIT, [&] { return pending->done; })) return true;
  pending->abandoned = true;
  ++stuck_opens;
  return false;
}

Clock::time_point from_rep(Clock::rep count) { return Clock::time_point(Clock::duration(count)); }

}  // namespace

AudioStream _open_audio_stream(bool input, bool output) {
  if (input == output) throw std::invalid_argument("an audio stream is either input or output");
  const int rate = input ? SEND_SAMPLE_RATE : RECV_SAMPLE_RATE;
  auto state = std::make_unique<AudioStream::State>(input, rate);
  state->last_callback = Clock::now().time_since_epoch().count();  // the stall limit counts from the open
  const AudioRoute route = route_audio_stream(input);
  std::lock_guard lock(library_lock);
  ensure_library_locked();
  std::optional<int> device = route.on_server ? server_device_index_locked(input) : device_index_locked(input);
  const std::string what = input ? "microphone" : "speaker";
  auto pending = std::make_shared<PendingOpen>();
  pending->state = std::move(state);
  if (!open_within_limit(pending, input, device, rate))
    throw std::runtime_error(what + " stream could not be opened: the device did not start within " +
                             std::to_string(STREAM_OPEN_LIMIT.count() / 1000) + " s");
  const std::string name = pending->name;
  if (pending->err != paNoError)
    throw std::runtime_error(what + " stream could not be opened: " + pa_message(pending->err));
  ++open_streams;
  AudioStream opened(pending->stream, std::move(pending->state));
  // PortAudio's devices that go through the sound server say nothing of the device behind.
  const bool through_server = name == "pulse" || name == "default";
  opened.device_name_ = through_server && !route.server_device.empty() ? route.server_device : name;
  return opened;
}

AudioStream::AudioStream() = default;

AudioStream::AudioStream(void* stream, std::unique_ptr<State> state)
    : stream_(stream), rate_(state->rate), state_(std::move(state)) {}

AudioStream::AudioStream(AudioStream&& other) noexcept
    : stream_(other.stream_),
      rate_(other.rate_),
      device_name_(std::move(other.device_name_)),
      state_(std::move(other.state_)) {
  other.stream_ = nullptr;
}

AudioStream& AudioStream::operator=(AudioStream&& other) noexcept {
  if (this != &other) {
    close();
    stream_ = other.stream_;
    rate_ = other.rate_;
    device_name_ = std::move(other.device_name_);
    state_ = std::move(other.state_);
    other.stream_ = nullptr;
  }
  return *this;
}

AudioStream::~AudioStream() { close(); }

void AudioStream::close() {
  if (!stream_) return;
  std::lock_guard lock(library_lock);
  Pa_CloseStream(static_cast<PaStream*>(stream_));  // aborts a running stream; errors ignored
  stream_ = nullptr;
  if (--open_streams == 0 && restart_waits) restart_library_locked();
}

void AudioStream::check() const {
  const char* what = state_ && state_->input ? "microphone" : "speaker";
  if (!stream_) throw std::runtime_error(std::string(what) + " stream is closed");
  // PortAudio ends the callback's thread when the device fails; the stream is inactive then.
  if (Pa_IsStreamActive(static_cast<PaStream*>(stream_)) != 1)
    throw std::runtime_error(std::string(what) + " stream stopped");
  const bool started = state_->callbacks.load(std::memory_order_relaxed) >= STREAM_SETTLED_CALLBACKS;
  if (Clock::now() - from_rep(state_->last_callback.load(std::memory_order_acquire)) >
      (started ? STREAM_STALL_LIMIT : STREAM_START_STALL_LIMIT))
    throw std::runtime_error(std::string(what) + " stream stalled");
  if (state_->input) check_capture_route();
}

std::exception_ptr AudioStream::failure() const {
  try {
    check();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

std::optional<std::string> AudioStream::read_chunk(int frames) {
  if (!stream_ || !state_->input || frames <= 0) return std::nullopt;
  // Taken only when the sound server holds the capture on a microphone; a refusal is thrown
  // by check(), which the caller asks when no chunk came.
  if (capture_route_verdict() != CaptureVerdict::take) return std::nullopt;
  std::string pcm(static_cast<std::size_t>(frames) * 2, '\0');
  // The bytes are little-endian 16-bit samples on every platform the program supports.
  if (!state_->ring.pop_exact(reinterpret_cast<std::int16_t*>(pcm.data()), static_cast<std::size_t>(frames)))
    return std::nullopt;
  return pcm;
}

void AudioStream::skip_captured() {
  if (!stream_ || !state_->input) return;
  std::int16_t sink[CHUNK_SIZE];
  while (state_->ring.pop(sink, CHUNK_SIZE) > 0) {
  }
}

AudioStream::Clock::time_point AudioStream::chunk_expected_at(int frames) const {
  const Clock::time_point now = Clock::now();
  if (!stream_ || !state_->input) return now;
  const std::size_t waiting = state_->ring.available();
  if (waiting >= static_cast<std::size_t>(frames)) return now;
  // The device hands over one buffer a callback: the chunk is complete after the next one, or
  // after as many as it still lacks.
  const std::size_t missing = static_cast<std::size_t>(frames) - waiting;
  const std::size_t buffers = (missing + CHUNK_SIZE - 1) / CHUNK_SIZE;
  const Clock::time_point next = from_rep(state_->next_callback.load(std::memory_order_acquire));
  const Clock::time_point at = next + frames_duration((buffers - 1) * CHUNK_SIZE, rate_);
  return std::max(at, now);
}

std::size_t AudioStream::write_some(std::string_view pcm) {
  if (!stream_ || state_->input) return 0;
  const std::size_t frames = pcm.size() / 2;
  // The ring takes the samples as they lie in the bytes (little-endian 16-bit on every
  // platform the program supports); a copy keeps them aligned.
  std::int16_t block[CHUNK_SIZE];
  std::size_t taken = 0;
  while (taken < frames) {
    const std::size_t n = std::min<std::size_t>(CHUNK_SIZE, frames - taken);
    std::memcpy(block, pcm.data() + taken * 2, n * 2);
    const std::size_t pushed = state_->ring.push(block, n);
    taken += pushed;
    if (pushed < n) break;
  }
  return taken * 2;
}

std::size_t AudioStream::queued_frames() const {
  if (!stream_ || state_->input) return 0;
  return state_->ring.available();
}

std::size_t AudioStream::free_frames() const {
  if (!stream_ || state_->input) return 0;
  return state_->ring.free_space();
}

void AudioStream::discard_queued() {
  if (stream_ && !state_->input) state_->ring.discard_all();
}

AudioStream::Clock::time_point AudioStream::played_out_at() const {
  const Clock::time_point now = Clock::now();
  if (!stream_ || state_->input) return now;
  const Clock::time_point played = from_rep(state_->audio_played_at.load(std::memory_order_acquire));
  const std::size_t queued = state_->ring.available();
  if (queued == 0) return played;
  // Frames still wait: they are heard after the device's delay, behind the prebuffer when the
  // device is idle.
  const Clock::duration delay(state_->output_delay.load(std::memory_order_relaxed));
  const Clock::time_point start = std::max(played, now + delay);
  return start + frames_duration(queued + static_cast<std::size_t>(PLAYBACK_PREBUFFER_FRAMES), rate_);
}

void AudioStream::keep_played(bool on) {
  if (state_ && !state_->input) state_->keep_played = on;
}

std::size_t AudioStream::take_played(std::int16_t* to, std::size_t max) {
  if (!state_ || state_->input) return 0;
  return state_->played.pop(to, max);
}

AudioStream::Clock::duration AudioStream::output_delay() const {
  if (!state_ || state_->input) return Clock::duration::zero();
  return Clock::duration(state_->output_delay.load(std::memory_order_relaxed));
}

PlaybackCounters AudioStream::playback_counters() const {
  if (!state_) return {};
  return {state_->dry_runs.load(std::memory_order_relaxed), state_->device_underflows.load(std::memory_order_relaxed)};
}

}  // namespace ostrel
