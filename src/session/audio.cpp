/*
 * Starts PortAudio, picks a device and moves PCM through blocking streams. Device lookup and
 * stream opening both pass through ensure_portaudio, so they meet either a started library or an
 * exception. The one start leaves two shared traces: a stored status that decides whether callers
 * get an exception, and an atomic state that wait_for_audio_start polls. An opened PaStream goes
 * into an AudioStream, which owns it from then on and marks closed with a null pointer.
 */
#include "session/audio.h"

#include <dlfcn.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <portaudio.h>

namespace ostrel {
namespace {

// ALSA and JACK print their probing to stderr while PortAudio starts. They are silenced through
// their own hooks, found at run time so the program links neither library directly.
extern "C" void alsa_silent_handler(const char*, int, const char*, int, const char*, ...) {}
extern "C" void jack_silent_handler(const char*) {}

void silence_audio_libraries() {
  using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
  using AlsaSetHandler = int (*)(AlsaHandler);
  using JackHandler = void (*)(const char*);
  using JackSetHandler = void (*)(JackHandler);
  // RTLD_DEFAULT searches what the process has already loaded; a library that is absent gives null
  // and its hook is skipped.
  if (auto set = reinterpret_cast<AlsaSetHandler>(dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler")))
    set(&alsa_silent_handler);
  if (auto set = reinterpret_cast<JackSetHandler>(dlsym(RTLD_DEFAULT, "jack_set_error_function")))
    set(&jack_silent_handler);
  if (auto set = reinterpret_cast<JackSetHandler>(dlsym(RTLD_DEFAULT, "jack_set_info_function")))
    set(&jack_silent_handler);
}

std::once_flag portaudio_once;
PaError portaudio_status = paNoError;
enum StartState : int { NOT_STARTED, STARTING, STARTED };
std::atomic<int> start_state{NOT_STARTED};

std::string pa_message(PaError err) {
  if (err == paUnanticipatedHostError) {
    const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo();
    if (info && info->errorText && *info->errorText) return std::string(Pa_GetErrorText(err)) + ": " + info->errorText;
  }
  return Pa_GetErrorText(err);
}

bool has_channels(const PaDeviceInfo* info, bool input) {
  if (!info) return false;
  return input ? info->maxInputChannels > 0 : info->maxOutputChannels > 0;
}

}  // namespace

void ensure_portaudio() {
  std::call_once(portaudio_once, [] {
    std::atexit([] { wait_for_audio_start(AUDIO_START_WAIT_AT_EXIT); });
    start_state = STARTING;
    silence_audio_libraries();
    portaudio_status = Pa_Initialize();
    // Set after a failed start too: waiters need to know only that it is over, while
    // portaudio_status holds the outcome.
    start_state = STARTED;
  });
  // Thrown outside call_once: an exception inside it would leave the flag unset and make the next
  // caller start again. As it stands, a failed start is remembered and later calls throw as well.
  if (portaudio_status != paNoError)
    throw std::runtime_error("PortAudio could not start: " + pa_message(portaudio_status));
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

std::optional<int> _get_audio_device_index(const std::string& kind) {
  ensure_portaudio();
  const bool input = kind == "input";
  PaDeviceIndex preferred = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
  if (preferred != paNoDevice && has_channels(Pa_GetDeviceInfo(preferred), input)) return preferred;
  // A negative count is a PortAudio error code; the loop then does not run and the result is
  // empty.
  PaDeviceIndex count = Pa_GetDeviceCount();
  for (PaDeviceIndex i = 0; i < count; ++i) {
    if (has_channels(Pa_GetDeviceInfo(i), input)) return i;
  }
  return std::nullopt;
}

namespace {

PaError try_open(PaStream** stream, bool input, std::optional<int> device, int rate) {
  PaDeviceIndex index = device ? *device : (input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice());
  if (index == paNoDevice) return paInvalidDevice;
  const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
  if (!info) return paInvalidDevice;
  PaStreamParameters params{};
  params.device = index;
  params.channelCount = CHANNELS;
  params.sampleFormat = paInt16;
  params.suggestedLatency = input ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
  params.hostApiSpecificStreamInfo = nullptr;
  // The null parameter block makes the stream one-way, and the null callback selects the blocking
  // Pa_ReadStream and Pa_WriteStream calls.
  PaError err = Pa_OpenStream(stream, input ? &params : nullptr, input ? nullptr : &params, rate, CHUNK_SIZE, paNoFlag,
                              nullptr, nullptr);
  if (err != paNoError) return err;
  err = Pa_StartStream(*stream);
  if (err != paNoError) {
    // An opened stream that did not start must still be closed, or it would leak; err keeps the
    // reason why the start failed.
    Pa_CloseStream(*stream);
    *stream = nullptr;
  }
  return err;
}

}  // namespace

AudioStream _open_audio_stream(bool input, bool output) {
  if (input == output) throw std::invalid_argument("an audio stream is either input or output");
  ensure_portaudio();
  const int rate = input ? SEND_SAMPLE_RATE : RECV_SAMPLE_RATE;
  std::optional<int> device = _get_audio_device_index(input ? "input" : "output");
  PaStream* stream = nullptr;
  PaError err = try_open(&stream, input, device, rate);
  // Without a chosen device the first try already used the default, so a second would only repeat
  // it. After two failures the message carries the second error.
  if (err != paNoError && device) err = try_open(&stream, input, std::nullopt, rate);
  if (err != paNoError)
    throw std::runtime_error(std::string(input ? "microphone" : "speaker") +
                             " stream could not be opened: " + pa_message(err));
  return AudioStream(stream, rate);
}

AudioStream::AudioStream(AudioStream&& other) noexcept : stream_(other.stream_), rate_(other.rate_) {
  other.stream_ = nullptr;
}

AudioStream& AudioStream::operator=(AudioStream&& other) noexcept {
  if (this != &other) {
    // The stream held so far is closed first, since its only pointer is overwritten next.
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
  Pa_CloseStream(static_cast<PaStream*>(stream_));  // aborts a running stream; errors ignored
  stream_ = nullptr;
}

std::string AudioStream::read(int frames) {
  if (!stream_) throw std::runtime_error("microphone stream is closed");
  std::string pcm(static_cast<std::size_t>(frames) * 2, '\0');
  PaError err = Pa_ReadStream(static_cast<PaStream*>(stream_), pcm.data(), static_cast<unsigned long>(frames));
  // An overflow reports samples lost before this read; the buffer is filled all the same.
  if (err != paNoError && err != paInputOverflowed) throw std::runtime_error(pa_message(err));
  return pcm;
}

std::chrono::microseconds AudioStream::output_latency() const {
  if (!stream_) return std::chrono::microseconds(0);
  const PaStreamInfo* info = Pa_GetStreamInfo(static_cast<PaStream*>(stream_));
  // The negated test also catches NaN. A delay above 2 seconds is not believed and is reported as
  // 0, while 0.25 seconds becomes 250000 microseconds.
  if (!info || !(info->outputLatency > 0) || info->outputLatency > 2.0) return std::chrono::microseconds(0);
  return std::chrono::microseconds(static_cast<long long>(info->outputLatency * 1e6));
}

void AudioStream::write(const std::string& pcm) {
  if (!stream_) throw std::runtime_error("speaker stream is closed");
  // A trailing odd byte is left out: 2049 bytes make 1024 frames.
  const unsigned long frames = static_cast<unsigned long>(pcm.size() / 2);
  if (frames == 0) return;
  PaError err = Pa_WriteStream(static_cast<PaStream*>(stream_), pcm.data(), frames);
  if (err != paNoError && err != paOutputUnderflowed) throw std::runtime_error(pa_message(err));
}

}  // namespace ostrel
