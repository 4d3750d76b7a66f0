#include "session/audio.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <portaudio.h>

namespace ostrel {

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
  if (library_running) {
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

std::string chosen_audio_device(bool input) {
  const char* name = std::getenv(input ? "OSTREL_AUDIO_INPUT" : "OSTREL_AUDIO_OUTPUT");
  return name ? std::string(name) : std::string();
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

namespace {

PaError try_open(PaStream** stream, bool input, std::optional<int> device, int rate) {
  PaDeviceIndex index = device ? *device : (input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice());
  if (index == paNoDevice) return paInvalidDevice;
  const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
  if (!info || (!device && input && is_monitor(info))) return paInvalidDevice;
  PaStreamParameters params{};
  params.device = index;
  params.channelCount = CHANNELS;
  params.sampleFormat = paInt16;
  params.suggestedLatency = input ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
  params.hostApiSpecificStreamInfo = nullptr;
  PaError err = Pa_OpenStream(stream, input ? &params : nullptr, input ? nullptr : &params, rate, CHUNK_SIZE, paNoFlag,
                              nullptr, nullptr);
  if (err != paNoError) return err;
  err = Pa_StartStream(*stream);
  if (err != paNoError) {
    Pa_CloseStream(*stream);
    *stream = nullptr;
  }
  return err;
}

}  // namespace

AudioStream _open_audio_stream(bool input, bool output) {
  if (input == output) throw std::invalid_argument("an audio stream is either input or output");
  const int rate = input ? SEND_SAMPLE_RATE : RECV_SAMPLE_RATE;
  std::lock_guard lock(library_lock);
  ensure_library_locked();
  std::optional<int> device = device_index_locked(input);
  PaStream* stream = nullptr;
  PaError err = try_open(&stream, input, device, rate);
  if (err != paNoError && device) err = try_open(&stream, input, std::nullopt, rate);
  if (err != paNoError)
    throw std::runtime_error(std::string(input ? "microphone" : "speaker") +
                             " stream could not be opened: " + pa_message(err));
  ++open_streams;
  return AudioStream(stream, rate);
}

AudioStream::AudioStream(AudioStream&& other) noexcept : stream_(other.stream_), rate_(other.rate_) {
  other.stream_ = nullptr;
}

AudioStream& AudioStream::operator=(AudioStream&& other) noexcept {
  if (this != &other) {
    close();
    stream_ = other.stream_;
    rate_ = other.rate_;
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

std::string AudioStream::read(int frames) {
  if (!stream_) throw std::runtime_error("microphone stream is closed");
  std::string pcm(static_cast<std::size_t>(frames) * 2, '\0');
  PaError err = Pa_ReadStream(static_cast<PaStream*>(stream_), pcm.data(), static_cast<unsigned long>(frames));
  if (err != paNoError && err != paInputOverflowed) throw std::runtime_error(pa_message(err));
  return pcm;
}

std::chrono::microseconds AudioStream::output_latency() const {
  if (!stream_) return std::chrono::microseconds(0);
  const PaStreamInfo* info = Pa_GetStreamInfo(static_cast<PaStream*>(stream_));
  if (!info || !(info->outputLatency > 0) || info->outputLatency > 2.0) return std::chrono::microseconds(0);
  return std::chrono::microseconds(static_cast<long long>(info->outputLatency * 1e6));
}

void AudioStream::write(const std::string& pcm) {
  if (!stream_) throw std::runtime_error("speaker stream is closed");
  const unsigned long frames = static_cast<unsigned long>(pcm.size() / 2);
  if (frames == 0) return;
  PaError err = Pa_WriteStream(static_cast<PaStream*>(stream_), pcm.data(), frames);
  if (err != paNoError && err != paOutputUnderflowed) throw std::runtime_error(pa_message(err));
}

}  // namespace ostrel
