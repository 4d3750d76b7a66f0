#include "session/ostrel_live.h"

#include <algorithm>
#include <tuple>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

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

using namespace asio::experimental::awaitable_operators;

// While idle the player looks this often whether the library waits for a restart and the
// device still runs.
constexpr std::chrono::milliseconds PLAYBACK_IDLE_LOOK{200};
// The shortest wait for room in the speaker's ring.
constexpr std::chrono::milliseconds RING_ROOM_WAIT{20};

std::chrono::steady_clock::duration playback_duration(std::size_t frames) {
  return std::chrono::microseconds(static_cast<long long>(frames) * 1'000'000LL / RECV_SAMPLE_RATE);
}

}  // namespace

// The player hands answer audio to the speaker's ring as it comes and wakes only for the next
// chunk, for room in the ring, or to see the answer played out: the device's callback does the
// rest. Speaking ends once the queue stayed dry until the device's clock says the last sample
// was heard, and PLAYBACK_IDLE more.
awaitable<void> OstrelLive::_play_audio() {
  console_line("[OSTREL] 🔊 Ses çalma başladı");
  AsyncQueue<std::string>& queue = *audio_in_queue;
  std::optional<AudioStream>& stream = speaker_device_;
  std::exception_ptr failure;
  using clock = std::chrono::steady_clock;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  player_wake_ = &timer;
  try {
    std::string pending;  // audio of the current generation the ring had no room for yet
    std::string carry;    // an odd trailing byte waits for the next chunk: frames are 2 bytes
    unsigned pending_generation = playback_generation_;
    PlaybackCounters answer_start{};
    for (;;) {
      if (!stream) {
        // A missing or failing speaker never ends the task: the answers still come as text,
        // their audio is dropped until the device is back.
        const bool was_missing = speaker_recovery_.missing();
        if (was_missing) drop_unplayable_audio();
        stream = co_await open_audio_device(speaker_recovery_);
        if (!stream) continue;
        if (was_missing) drop_unplayable_audio();  // what came while the device was tried
        if (capture_cleaner_) stream->keep_played(true);
        pending.clear();
        carry.clear();
        continue;
      }
      if (std::exception_ptr lost = stream->failure()) {
        // The device is reopened at once; the answer goes on from the next chunk.
        audio_device_failed(speaker_recovery_, lost);
        co_await close_audio_device(stream);
        pending.clear();
        continue;
      }
      if (pending_generation != playback_generation_) {
        pending.clear();  // an interruption dropped it
        carry.clear();
        pending_generation = playback_generation_;
      }
      if (!pending.empty()) {
        pending.erase(0, stream->write_some(pending));
        audio_device_worked(speaker_recovery_);
      }

      clock::duration wait = PLAYBACK_IDLE_LOOK;
      const auto now = clock::now();
      if (!pending.empty()) {
        const std::size_t lacking = pending.size() / 2 - std::min(pending.size() / 2, stream->free_frames());
        wait = std::max<clock::duration>(playback_duration(lacking), RING_ROOM_WAIT);
      } else if (player_active_) {
        const auto played_at = stream->played_out_at();
        const auto done_at = played_at + PLAYBACK_IDLE;
        if (queue.empty() && now >= done_at) {
          player_active_ = false;
          // The room's echo and a device slower than it says fade within the tail; a
          // microphone that stayed open needs none.
          microphone_open_at_ = microphone_open_during_answer_ ? played_at : played_at + ECHO_TAIL;
          note_playback_gaps(answer_start, stream->playback_counters());
          set_speaking(false);
          continue;
        }
        wait = std::min<clock::duration>(done_at - now, PLAYBACK_IDLE_LOOK);
      } else if (audio_restart_waiting() || audio_route_stale(false)) {
        // Between answers: the stream is given up for a fresh start of the library or for
        // another device chosen.
        co_await close_audio_device(stream);
        continue;
      }

      timer.expires_after(wait);
      std::string chunk;
      if (!pending.empty()) {
        co_await timer.async_wait(asio::as_tuple(use_awaitable));
        continue;
      }
      std::variant<std::string, std::tuple<boost::system::error_code>> next;
      try {
        next = co_await (queue.pop() || timer.async_wait(asio::as_tuple(use_awaitable)));
      } catch (const asio::multiple_exceptions&) {
        // Both waits end only when the task itself is cancelled.
        throw boost::system::system_error(asio::error::operation_aborted);
      }
      if (next.index() != 0) continue;  // the time passed, or an interruption woke the player
      chunk = std::move(std::get<0>(next));
      if (!player_active_) {
        player_active_ = true;
        answer_start = stream->playback_counters();
        const BargeIn barge_in = barge_in_setting();
        if (barge_in == BargeIn::speakers && !echo_cancel_checked_) echo_cancel_check_wanted_ = true;
        const bool clean_here = barge_in == BargeIn::speakers && echo_cancel_checked_ && !capture_echo_cancelled_ &&
                                in_process_echo_canceller_available();
        const bool fresh = clean_here && !capture_cleaner_;
        clean_capture_here(clean_here);
        // A canceller that never heard the room lets the first echo through while it adapts:
        // the first answer it cleans keeps the microphone shut a moment.
        if (fresh) microphone_open_at_ = clock::now() + ECHO_CANCELLER_SETTLE;
        microphone_open_during_answer_ =
            microphone_open_while_speaking(barge_in, capture_echo_cancelled_ || clean_here);
        set_speaking(true);
      }
      if (!carry.empty()) {
        chunk.insert(0, carry);
        carry.clear();
      }
      if (chunk.size() % 2 != 0) {
        carry.assign(1, chunk.back());
        chunk.pop_back();
      }
      scale_pcm(chunk, ui.voice_volume());  // a new level is heard from the next chunk on
      note_speaker_level(chunk);
      pending = std::move(chunk);
      pending_generation = playback_generation_;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  player_wake_ = nullptr;
  // An answer cut by the end of the connection ends the speaking state; otherwise only the flag
  // is cleared, so a lost connection shows no LISTENING before it is set up again.
  if (player_active_) set_speaking(false);
  else clear_speaking_flag();
  player_active_ = false;
  if (stream) stream->discard_queued();  // the device stays open for the next connection
  if (!is_cancellation(failure)) console_line("[OSTREL] ❌ Ses: " + exception_message(failure));
  std::rethrow_exception(failure);
}

void OstrelLive::clean_capture_here(bool on) {
  if (on && !capture_cleaner_) capture_cleaner_ = std::make_unique<CaptureCleaner>();
  if (!on) capture_cleaner_.reset();
  if (speaker_device_) speaker_device_->keep_played(on);
}

// The speaker ran dry inside an answer (its end aside): the network was late, and the listener
// heard a gap. Shown in the debug log; the device's own underflows likewise.
void OstrelLive::note_playback_gaps(const PlaybackCounters& start, const PlaybackCounters& end) {
  const std::uint64_t dry = end.dry_runs - start.dry_runs;
  const std::uint64_t gaps = dry > 0 ? dry - 1 : 0;
  const std::uint64_t underflows = end.device_underflows - start.device_underflows;
  playback_gaps_ += gaps;
  if (gaps == 0 && underflows == 0) return;
  ui.write_debug("Yanıt sesi " + std::to_string(gaps) + " kez ağ yüzünden, " + std::to_string(underflows) +
                     " kez aygıt yüzünden kesildi",
                 "DEBUG");
}

void OstrelLive::drop_unplayable_audio() {
  if (audio_in_queue) {
    while (audio_in_queue->try_pop()) {
    }
  }
  if (player_active_) {
    player_active_ = false;
    set_speaking(false);
  }
}

void OstrelLive::interrupt_playback() {
  ++playback_generation_;
  if (audio_in_queue) {
    while (audio_in_queue->try_pop()) {
    }
  }
  // What the speaker holds is dropped at once, and the player looks when it was heard out.
  if (speaker_device_) speaker_device_->discard_queued();
  if (player_wake_) player_wake_->cancel();
}

void OstrelLive::queue_answer_audio(std::string pcm) {
  constexpr std::size_t limit = static_cast<std::size_t>(PLAYBACK_QUEUE_LIMIT.count()) * RECV_SAMPLE_RATE * 2;
  std::size_t dropped = 0;
  if (pcm.size() > limit) {
    dropped = pcm.size() - limit;
    pcm.erase(0, dropped);  // the limit is even: the frames stay whole
  }
  std::size_t queued = audio_in_queue->sum([](const std::string& chunk) { return chunk.size(); });
  if (speaker_device_) queued += speaker_device_->queued_frames() * 2;  // the device's ring counts too
  while (queued + pcm.size() > limit) {
    std::optional<std::string> oldest = audio_in_queue->try_pop();
    if (!oldest) break;
    queued -= oldest->size();
    dropped += oldest->size();
  }
  audio_in_queue->try_push(std::move(pcm));
  if (dropped > 0)
    ui.write_debug("Çalma kuyruğu dolu: en eski " + std::to_string(dropped / 2 * 1000 / RECV_SAMPLE_RATE) +
                       " ms yanıt sesi atlandı",
                   "DEBUG");
}

awaitable<void> OstrelLive::_interrupt_audio() {
  interrupt_playback();
  try {
    if (auto live = uplink_session()) co_await live->send_audio_stream_end();
    // A player still busy ends the speaking state itself once the device played out.
    if (!player_active_) set_speaking(false);
  } catch (...) {
    // A stop word must never disturb the session: a failed stream end is not reported.
  }
}

}  // namespace ostrel
