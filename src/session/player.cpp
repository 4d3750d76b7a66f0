#include "session/ostrel_live.h"

#include <algorithm>
#include <variant>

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

using session_tasks::on_worker;
using namespace asio::experimental::awaitable_operators;

// While idle the player looks this often whether the library waits for a restart.
constexpr std::chrono::milliseconds PLAYBACK_IDLE_LOOK{200};

constexpr std::size_t PLAYBACK_PIECE_BYTES = static_cast<std::size_t>(PLAYBACK_PIECE_FRAMES) * 2;
constexpr std::size_t PREBUFFER_BYTES =
    static_cast<std::size_t>(RECV_SAMPLE_RATE) * 2 * PLAYBACK_PREBUFFER.count() / 1000;

std::chrono::steady_clock::duration playback_duration(std::size_t bytes) {
  return std::chrono::microseconds(static_cast<long long>(bytes / 2) * 1'000'000LL / RECV_SAMPLE_RATE);
}

}  // namespace

awaitable<void> OstrelLive::_play_audio() {
  console_line("[OSTREL] 🔊 Ses çalma başladı");
  AsyncQueue<std::string>& queue = *audio_in_queue;
  std::optional<AudioStream> stream;
  std::exception_ptr failure;
  using clock = std::chrono::steady_clock;
  try {
    std::chrono::microseconds device_delay{0};
    clock::time_point played_until = clock::now();  // when the device will have played all it got
    std::string carry;                              // an odd trailing byte waits for the next chunk: frames are 2 bytes
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
      if (!stream) {
        // A missing or failing speaker never ends the task: the answers still come as text,
        // their audio is dropped until the device is back.
        const bool was_missing = speaker_recovery_.missing();
        if (was_missing) drop_unplayable_audio();
        stream = co_await open_audio_device(speaker_recovery_);
        if (!stream) continue;
        if (was_missing) drop_unplayable_audio();  // what came while the device was tried
        device_delay = stream->output_latency();
        played_until = clock::now();
        carry.clear();
        continue;
      }
      std::string chunk;
      if (queue.empty() && !player_active_) {
        if (audio_restart_waiting() || audio_route_stale(false)) {
          // Between answers: the stream is given up for a fresh start of the library or for
          // another device chosen.
          co_await close_audio_device(stream);
          continue;
        }
        timer.expires_after(PLAYBACK_IDLE_LOOK);
        std::variant<std::string, std::monostate> next;
        try {
          next = co_await (queue.pop() || timer.async_wait(use_awaitable));
        } catch (const asio::multiple_exceptions&) {
          // Both waits end only when the task itself is cancelled.
          throw boost::system::system_error(asio::error::operation_aborted);
        }
        if (next.index() != 0) continue;
        chunk = std::move(std::get<0>(next));
      } else {
        chunk = co_await queue.pop();
      }
      const unsigned generation = playback_generation_;
      if (!player_active_) {
        player_active_ = true;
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
      if (played_until <= clock::now()) chunk.insert(0, PREBUFFER_BYTES, '\0');
      // Written in small pieces, each only when the device is about to need it: what was not
      // written yet can still be dropped by an interruption.
      std::exception_ptr lost;
      for (std::size_t at = 0; at < chunk.size(); at += PLAYBACK_PIECE_BYTES) {
        if (played_until - clock::now() > PLAYBACK_LEAD) {
          timer.expires_at(played_until - PLAYBACK_LEAD);
          co_await timer.async_wait(use_awaitable);
        }
        if (generation != playback_generation_) break;
        std::string piece = chunk.substr(at, PLAYBACK_PIECE_BYTES);
        const auto written_at = clock::now();
        try {
          co_await on_worker(workers_, [&stream, &piece] { stream->write(piece); });
        } catch (...) {
          lost = std::current_exception();
        }
        if (lost) break;
        audio_device_worked(speaker_recovery_);
        played_until = std::max(played_until, written_at) + playback_duration(piece.size());
      }
      if (lost) {
        // The device is reopened at once; the answer goes on from the next chunk.
        if (is_cancellation(lost)) std::rethrow_exception(lost);
        audio_device_failed(speaker_recovery_, lost);
        co_await close_audio_device(stream);
        continue;
      }
      if (generation != playback_generation_) carry.clear();
      // Speaking ends once the queue stayed dry until the device played everything out.
      while (queue.empty() && player_active_) {
        const auto done_at = played_until + device_delay + PLAYBACK_IDLE;
        const auto now = clock::now();
        if (now >= done_at) {
          player_active_ = false;
          microphone_open_at_ = played_until + device_delay + ECHO_TAIL;
          set_speaking(false);
          break;
        }
        timer.expires_after(std::min<clock::duration>(done_at - now, std::chrono::milliseconds(10)));
        co_await timer.async_wait(use_awaitable);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // An answer cut by the end of the connection ends the speaking state; otherwise only the flag
  // is cleared, so a lost connection shows no LISTENING before it is set up again.
  if (player_active_) set_speaking(false);
  else clear_speaking_flag();
  player_active_ = false;
  stream.reset();
  if (!is_cancellation(failure)) console_line("[OSTREL] ❌ Ses: " + exception_message(failure));
  std::rethrow_exception(failure);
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
}

void OstrelLive::queue_answer_audio(std::string pcm) {
  constexpr std::size_t limit = static_cast<std::size_t>(PLAYBACK_QUEUE_LIMIT.count()) * RECV_SAMPLE_RATE * 2;
  std::size_t dropped = 0;
  if (pcm.size() > limit) {
    dropped = pcm.size() - limit;
    pcm.erase(0, dropped);  // the limit is even: the frames stay whole
  }
  std::size_t queued = audio_in_queue->sum([](const std::string& chunk) { return chunk.size(); });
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
