#include "session/ostrel_live.h"

#include "session/audio.h"
#include "session/audio_routing.h"
#include "platform/console.h"
#include "session/console.h"
#include "session/task_helpers.h"

namespace ostrel {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;

using session_tasks::on_worker;
using session_tasks::sleep_for;

// The microphone duration of one chunk, and how far reading may run ahead of real time.
// Real devices block each read for a chunk's duration, so this never waits on them; devices
// with no clock of their own (files, null sinks) would otherwise deliver as fast as they are
// read and flood the connection.
constexpr auto CHUNK_DURATION = std::chrono::microseconds(1'000'000LL * CHUNK_SIZE / SEND_SAMPLE_RATE);
constexpr int MICROPHONE_BURST_CHUNKS = 16;

class RealtimePacer {
 public:
  awaitable<void> after_chunk() {
    auto now = std::chrono::steady_clock::now();
    due_ += CHUNK_DURATION;
    if (due_ < now) due_ = now;  // behind real time: no credit is kept
    auto ahead = due_ - now;
    if (ahead > MICROPHONE_BURST_CHUNKS * CHUNK_DURATION)
      co_await sleep_for(ahead - MICROPHONE_BURST_CHUNKS * CHUNK_DURATION);
  }

 private:
  std::chrono::steady_clock::time_point due_ = std::chrono::steady_clock::now();
};

}  // namespace

awaitable<void> OstrelLive::_send_realtime() {
  std::shared_ptr<ConnectionRotation> rotation = rotation_;
  AsyncQueue<MediaBlob>& queue = *out_queue;
  for (;;) {
    MediaBlob message = co_await queue.pop();
    co_await rotation->send_audio(std::move(message.data));
  }
}

awaitable<void> OstrelLive::_listen_audio() {
  console_line("[OSTREL] 🎤 Mikrofon başladı");
  AsyncQueue<MediaBlob>& queue = *out_queue;
  std::optional<AudioStream> stream;
  std::exception_ptr failure;
  try {
    // A missing or failing microphone never ends the task: the conversation goes on in text
    // while the device is tried again.
    RealtimePacer pacer;
    for (;;) {
      if (!stream) {
        stream = co_await open_audio_device(microphone_recovery_);
        pacer = RealtimePacer{};
        continue;
      }
      if (audio_restart_waiting() || audio_route_stale(true)) {
        // The other side waits for a fresh start of the library, or another device was
        // chosen: one chunk is lost.
        co_await close_audio_device(stream);
        continue;
      }
      std::string chunk;
      std::exception_ptr lost;
      try {
        chunk = co_await on_worker(workers_, [&stream] { return stream->read(CHUNK_SIZE); });
      } catch (...) {
        lost = std::current_exception();
      }
      if (lost) {
        if (is_cancellation(lost)) std::rethrow_exception(lost);
        audio_device_failed(microphone_recovery_, lost);
        co_await close_audio_device(stream);
        continue;
      }
      audio_device_worked(microphone_recovery_);
      note_microphone_level(chunk);
      // The microphone is read continuously; only what passes the gate is sent.
      if (!is_speaking() && std::chrono::steady_clock::now() >= microphone_open_at_ && !ui.muted() && !_paused.load()) {
        // Named, not a braced temporary: g++ 12 frees a braced temporary passed by value to a
        // coroutine twice.
        MediaBlob message{std::move(chunk)};
        co_await queue.push(std::move(message));
      }
      co_await pacer.after_chunk();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  stream.reset();
  if (!is_cancellation(failure)) console_line("[OSTREL] ❌ Mikrofon: " + exception_message(failure));
  std::rethrow_exception(failure);
}

}  // namespace ostrel
