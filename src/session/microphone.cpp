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

// The shortest wait for the next chunk: a device a little late is looked at again this soon.
constexpr std::chrono::milliseconds CHUNK_RETRY_WAIT{2};

}  // namespace

awaitable<void> OstrelLive::_listen_audio() {
  console_line("[OSTREL] 🎤 Mikrofon başladı");
  std::shared_ptr<ConnectionRotation> rotation = rotation_;
  std::optional<AudioStream>& stream = microphone_device_;
  std::exception_ptr failure;
  // What the device captured while no connection ran is past: the reader starts from now.
  if (stream) stream->skip_captured();
  try {
    // A missing or failing microphone never ends the task: the conversation goes on in text
    // while the device is tried again.
    // The device's callback fills the ring; the reader wakes when the next chunk is due.
    for (;;) {
      if (!stream) {
        stream = co_await open_audio_device(microphone_recovery_);
        capture_echo_cancelled_ = false;  // asked again for the device now open, when wanted
        echo_cancel_checked_ = false;
        echo_cancel_check_wanted_ = stream && barge_in_setting() == BargeIn::speakers;
        continue;
      }
      if (echo_cancel_check_wanted_) {
        // Off the loop; what the device captures meanwhile waits in its ring.
        echo_cancel_check_wanted_ = false;
        capture_echo_cancelled_ = co_await on_worker(workers_, [] { return capture_is_echo_cancelled(); });
        echo_cancel_checked_ = true;
      }
      if (audio_restart_waiting() || audio_route_stale(true)) {
        // The other side waits for a fresh start of the library, or another device was
        // chosen: what the ring held is lost.
        co_await close_audio_device(stream);
        continue;
      }
      std::optional<std::string> chunk = stream->read_chunk(CHUNK_SIZE);
      if (!chunk) {
        if (std::exception_ptr lost = stream->failure()) {
          audio_device_failed(microphone_recovery_, lost);
          co_await close_audio_device(stream);
          continue;
        }
        const auto now = std::chrono::steady_clock::now();
        const auto due = stream->chunk_expected_at(CHUNK_SIZE) + CHUNK_RETRY_WAIT / 2;
        co_await sleep_for(std::max<std::chrono::steady_clock::duration>(due - now, CHUNK_RETRY_WAIT));
        continue;
      }
      audio_device_worked(microphone_recovery_);
      note_microphone_level(*chunk);
      if (capture_cleaner_) {
        // What the speaker played since the last chunk is the reference for this one.
        std::vector<std::int16_t> played;
        std::int16_t piece[CHUNK_SIZE];
        while (speaker_device_) {
          const std::size_t n = speaker_device_->take_played(piece, CHUNK_SIZE);
          if (n == 0) break;
          played.insert(played.end(), piece, piece + n);
        }
        const auto delay = speaker_device_ ? speaker_device_->output_delay() : std::chrono::steady_clock::duration{};
        chunk = capture_cleaner_->clean(
            played.data(), played.size(), *chunk,
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()));
        if (!chunk) continue;  // the first chunk fills the canceller's frames
      }
      // The microphone is read continuously; only what passes the gate is sent.
      const bool answer_shuts_it =
          (is_speaking() && !microphone_open_during_answer_) || std::chrono::steady_clock::now() < microphone_open_at_;
      if (!answer_shuts_it && !ui.muted() && !_paused.load()) {
        // Straight into the outbound queue of the connection that takes the sends: its writer
        // sends it, and a writer slower than the microphone loses the oldest chunks, not these.
        rotation->send_audio(std::move(*chunk));
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!is_cancellation(failure)) console_line("[OSTREL] ❌ Mikrofon: " + exception_message(failure));
  std::rethrow_exception(failure);
}

}  // namespace ostrel
