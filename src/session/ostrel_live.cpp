#include "session/ostrel_live.h"

#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/console.h"
#include "platform/text.h"
#include "session/audio.h"
#include "session/console.h"
#include "session/dispatcher.h"
#include "session/transcript.h"
#include "store/app_config.h"
#include "store/memory_manager.h"

namespace ostrel {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;

// Runs a blocking call on the worker pool; the calling coroutine resumes on its own loop with
// the result or the call's exception. The call cannot be cancelled: a cancelled task resumes
// when the call returns (a microphone read or a speaker write takes at most one buffer).
// Design note: co_spawn onto the pool would be shorter, but its entry point awaits once more
// after the call returns, which throws outside any handler when the task was cancelled.
template <class F>
awaitable<std::invoke_result_t<F&>> on_worker(asio::thread_pool& pool, F f) {
  using Result = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<Result>) {
    return asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr)>(
        [&pool](auto handler, F call) {
          auto work = asio::make_work_guard(asio::get_associated_executor(handler));
          asio::post(pool, [handler = std::move(handler), call = std::move(call), work = std::move(work)]() mutable {
            std::exception_ptr failure;
            try {
              call();
            } catch (...) {
              failure = std::current_exception();
            }
            auto home = work.get_executor();
            asio::dispatch(home, [handler = std::move(handler), failure]() mutable { std::move(handler)(failure); });
          });
        },
        use_awaitable, std::move(f));
  } else {
    return asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, Result)>(
        [&pool](auto handler, F call) {
          auto work = asio::make_work_guard(asio::get_associated_executor(handler));
          asio::post(pool, [handler = std::move(handler), call = std::move(call), work = std::move(work)]() mutable {
            std::exception_ptr failure;
            Result result{};
            try {
              result = call();
            } catch (...) {
              failure = std::current_exception();
            }
            auto home = work.get_executor();
            asio::dispatch(home, [handler = std::move(handler), failure, result = std::move(result)]() mutable {
              std::move(handler)(failure, std::move(result));
            });
          });
        },
        use_awaitable, std::move(f));
  }
}

awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(duration);
  co_await timer.async_wait(use_awaitable);
}

awaitable<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

std::string join_blank(const std::vector<std::string>& pieces) {
  std::string joined;
  for (const auto& piece : pieces) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  return trim(joined);
}

std::string join_samples(const std::vector<std::string>& samples) {
  std::string joined;
  for (const auto& sample : samples) {
    if (!joined.empty()) joined += " | ";
    joined += sample;
  }
  return joined;
}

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
    if (ahead > MICROPHONE_BURST_CHUNKS * CHUNK_DURATION) co_await sleep_for(ahead - MICROPHONE_BURST_CHUNKS * CHUNK_DURATION);
  }

 private:
  std::chrono::steady_clock::time_point due_ = std::chrono::steady_clock::now();
};

}  // namespace

OstrelLive::OstrelLive(WindowInterface& window, ConfigBuilder build_config)
    : ui(window), build_config_(std::move(build_config)) {
  if (!build_config_) build_config_ = [] { return build_session_setup(); };
  WindowCallbacks callbacks;
  callbacks.on_text_command = [this](std::string text) { _on_text_command(std::move(text)); };
  callbacks.on_pause_toggle = [this](bool value) { _on_pause_toggle(value); };
  callbacks.on_stop_command = [this] { _on_stop_command(); };
  callbacks.on_effects_state_change = [](bool) {};
  // on_voice_change stays unset: a new voice is heard from the next connection.
  ui.install_callbacks(std::move(callbacks));
}

OstrelLive::~OstrelLive() {
  ui.install_callbacks({});
  {
    std::lock_guard lock(handover_lock_);
    _loop = nullptr;
  }
  workers_.join();
}

std::string OstrelLive::get_api_key() { return get_config_text("gemini_api_key", ""); }

std::shared_ptr<LiveSession> OstrelLive::current_session() const {
  std::lock_guard lock(handover_lock_);
  return session;
}

void OstrelLive::set_speaking(bool speaking) {
  {
    std::lock_guard lock(_speaking_lock);
    _is_speaking = speaking;
  }
  ui.set_state(speaking ? "SPEAKING" : "LISTENING");
}

bool OstrelLive::is_speaking() const {
  std::lock_guard lock(_speaking_lock);
  return _is_speaking;
}

awaitable<void> OstrelLive::run(asio::io_context& loop) {
  // A client that cannot be created (an unusable OSTREL_LIVE_URL) ends the supervisor.
  GeminiLiveClient client(loop.get_executor(), get_api_key(), "v1alpha");
  for (;;) {
    if (_paused.load()) {
      co_await sleep_for(PAUSED_POLL);
      continue;
    }
    std::exception_ptr failure;
    try {
      console_line("[OSTREL] 🔌 Bağlanıyor...");
      ui.set_state("THINKING");
      co_await _run_connection(client, loop);
    } catch (...) {
      failure = std::current_exception();
    }
    if (co_await cancelled()) std::rethrow_exception(failure ? failure : std::make_exception_ptr(
        boost::system::system_error(asio::error::operation_aborted)));
    std::string message = failure ? exception_message(failure) : "Live session ended";
    console_line("[OSTREL] ⚠️ " + message);
    if (failure) console_line(exception_trace(failure));
    set_speaking(false);
    ui.write_log("ERR: OSTREL baglantisi kesildi veya internete ulasilamiyor — " + message);
    ui.set_state("ERROR");
    console_line("[OSTREL] 🔄 3 saniyede yeniden bağlanıyor...");
    co_await sleep_for(RECONNECT_DELAY);
  }
}

awaitable<void> OstrelLive::_run_connection(GeminiLiveClient& client, asio::io_context& loop) {
  // Memory, prompt file, time and voice are read again for every connection.
  SessionSetup setup = build_config_();
  std::shared_ptr<LiveSession> live = co_await client.connect(LIVE_MODEL, std::move(setup));
  auto executor = co_await asio::this_coro::executor;
  {
    std::lock_guard lock(handover_lock_);
    session = live;
    _loop = &loop;
  }
  audio_in_queue = std::make_unique<AsyncQueue<std::string>>(executor);
  out_queue = std::make_unique<AsyncQueue<MediaBlob>>(executor, OUT_QUEUE_CAPACITY);

  console_line("[OSTREL] ✅ Bağlandı.");
  ui.set_state("LISTENING");
  ui.write_log("SYS: OSTREL hazır. Dinliyorum...");

  // The four tasks loop forever: the group ends at the first failure, which cancels the others.
  auto [order, send_failure, listen_failure, receive_failure, play_failure] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, _send_realtime(), asio::deferred),
          asio::co_spawn(executor, _listen_audio(), asio::deferred),
          asio::co_spawn(executor, _receive_audio(), asio::deferred),
          asio::co_spawn(executor, _play_audio(), asio::deferred))
          .async_wait(asio::experimental::wait_for_one_error(), use_awaitable);

  std::exception_ptr failures[] = {send_failure, listen_failure, receive_failure, play_failure};
  std::exception_ptr first = failures[order[0]];
  if (co_await cancelled()) {
    live->abort();
  } else {
    // The close handshake runs on its own, so a server that never answers it cannot stretch
    // the 3 s until the next attempt.
    asio::co_spawn(executor, [live]() -> awaitable<void> { co_await live->close(); }, asio::detached);
  }
  if (first) std::rethrow_exception(first);
  throw LiveError("Live session tasks ended");
}

awaitable<void> OstrelLive::_send_realtime() {
  std::shared_ptr<LiveSession> live = current_session();
  AsyncQueue<MediaBlob>& queue = *out_queue;
  for (;;) {
    MediaBlob message = co_await queue.pop();
    co_await live->send_realtime_audio(std::move(message.data));
  }
}

awaitable<void> OstrelLive::_listen_audio() {
  console_line("[OSTREL] 🎤 Mikrofon başladı");
  AsyncQueue<MediaBlob>& queue = *out_queue;
  std::optional<AudioStream> stream;
  std::exception_ptr failure;
  try {
    stream.emplace(co_await on_worker(workers_, [] { return _open_audio_stream(true, false); }));
    RealtimePacer pacer;
    for (;;) {
      std::string chunk = co_await on_worker(workers_, [&stream] { return stream->read(CHUNK_SIZE); });
      // The microphone is read continuously; only what passes the gate is sent.
      if (!is_speaking() && !ui.muted() && !_paused.load()) {
        // Named, not a braced temporary: g++ 12 frees a braced temporary passed by value to a
        // coroutine twice.
        MediaBlob message{std::move(chunk), "audio/pcm"};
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

awaitable<void> OstrelLive::_play_audio() {
  console_line("[OSTREL] 🔊 Ses çalma başladı");
  AsyncQueue<std::string>& queue = *audio_in_queue;
  std::optional<AudioStream> stream;
  std::exception_ptr failure;
  try {
    stream.emplace(co_await on_worker(workers_, [] { return _open_audio_stream(false, true); }));
    bool active = false;
    std::string carry;  // an odd trailing byte waits for the next chunk: frames are 2 bytes
    asio::steady_timer idle(co_await asio::this_coro::executor);
    for (;;) {
      std::string chunk = co_await queue.pop();
      if (!active) {
        active = true;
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
      co_await on_worker(workers_, [&stream, &chunk] { stream->write(chunk); });
      if (queue.empty()) {
        idle.expires_after(PLAYBACK_IDLE);
        co_await idle.async_wait(use_awaitable);
        if (queue.empty()) {
          active = false;
          set_speaking(false);
        }
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  set_speaking(false);
  stream.reset();
  if (!is_cancellation(failure)) console_line("[OSTREL] ❌ Ses: " + exception_message(failure));
  std::rethrow_exception(failure);
}

awaitable<void> OstrelLive::_receive_audio() {
  console_line("[OSTREL] 👂 Alım başladı");
  std::shared_ptr<LiveSession> live = current_session();
  AsyncQueue<std::string>& playback = *audio_in_queue;
  turn_ = TurnBuffers{};
  std::exception_ptr failure;
  try {
    for (;;) {
      ServerMessage message = co_await live->receive();
      if (!message.audio.empty()) playback.try_push(std::move(message.audio));

      if (message.output_transcription && !message.output_transcription->empty()) {
        set_speaking(true);
        std::string piece = trim(*message.output_transcription);
        if (!piece.empty()) {
          CleanedTranscript cleaned = _clean_transcript_text(piece);
          if (cleaned.noise) {
            turn_.output_noise = true;
            if (turn_.noise_samples.size() < 4) turn_.noise_samples.push_back(piece);
          }
          if (!cleaned.text.empty()) turn_.assistant.push_back(std::move(cleaned.text));
        }
      }

      if (message.input_transcription && !message.input_transcription->empty()) {
        std::string piece = trim(*message.input_transcription);
        if (!piece.empty()) {
          turn_.user.push_back(std::move(piece));
          ui.mark_user_activity(true);
        }
      }

      if (message.turn_complete) _complete_turn();

      // While a batch runs no further message is read; queued audio keeps playing.
      if (message.has_tool_call) co_await _handle_tool_call(*live, std::move(message.function_calls));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!is_cancellation(failure)) {
    console_line("[OSTREL] ❌ Alım: " + exception_message(failure));
    console_line(exception_trace(failure));
  }
  std::rethrow_exception(failure);
}

void OstrelLive::_complete_turn() {
  set_speaking(false);
  std::string full_in = join_blank(turn_.user);
  if (!full_in.empty()) ui.write_log("Siz: " + full_in);
  turn_.user.clear();

  std::string full_out = join_blank(turn_.assistant);
  if (!full_out.empty()) {
    ui.write_log("OSTREL: " + full_out);
    try {
      std::string now_iso = iso_timestamp_now();
      ordered_json record = ordered_json::object();
      record["user"] = full_in;
      record["assistant"] = full_out;
      record["time"] = now_iso;
      ordered_json entry = ordered_json::object();
      entry["value"] = std::move(record);
      ordered_json partial = ordered_json::object();
      partial["conversations"] = ordered_json::object();
      partial["conversations"][now_iso] = std::move(entry);
      update_memory(partial);
      console_line("[Memory] 💾 conversation " + now_iso);
    } catch (const std::exception& e) {
      console_line(std::string("[Memory] hata: ") + e.what());
    }
    if (!turn_.noise_samples.empty())
      ui.write_debug("Kısmen filtrelenen ses transcripti: " + join_samples(turn_.noise_samples), "WARN");
  } else if (turn_.output_noise) {
    ui.write_log("ERR: OSTREL sesli yanıtını çözümlerken bir hata oluştu.");
    if (!turn_.noise_samples.empty())
      ui.write_debug("Filtrelenen ham transcript: " + join_samples(turn_.noise_samples), "WARN");
    ui.set_state("ERROR");
  }
  turn_.assistant.clear();
  turn_.output_noise = false;
  turn_.noise_samples.clear();
}

awaitable<void> OstrelLive::_handle_tool_call(LiveSession& live, std::vector<FunctionCall> calls) {
  ToolDispatcher dispatcher(ui, workers_.get_executor());
  std::vector<FunctionResponse> responses;
  responses.reserve(calls.size());
  for (auto& call : calls) {
    console_line("[OSTREL] 📞 " + call.name);
    responses.push_back(co_await dispatcher.execute_tool(std::move(call)));
  }
  if (responses.empty()) co_return;  // a toolCall without calls needs no answer
  co_await live.send_tool_response(std::move(responses));
}

awaitable<void> OstrelLive::_interrupt_audio() {
  if (audio_in_queue) {
    while (audio_in_queue->try_pop()) {
    }
  }
  try {
    if (auto live = current_session()) co_await live->send_audio_stream_end();
    set_speaking(false);
  } catch (...) {
    // A stop word must never disturb the session: a failed stream end is not reported.
  }
}

void OstrelLive::_on_text_command(std::string text) {
  if (_paused.load()) return;
  ui.write_log("Siz: " + text);
  std::shared_ptr<LiveSession> live;
  asio::io_context* loop = nullptr;
  {
    std::lock_guard lock(handover_lock_);
    live = session;
    loop = _loop;
  }
  if (!loop || !live) {
    ui.write_log("ERR: OSTREL bağlantısı henüz hazır değil.");
    return;
  }
  // Sent on the session loop; a turn sent while reconnecting goes to the closed session and is
  // lost without a message.
  asio::co_spawn(
      *loop, [live, text = std::move(text)]() -> awaitable<void> { co_await live->send_client_text(text); },
      [](std::exception_ptr) {});
}

void OstrelLive::_on_pause_toggle(bool value) { _paused.store(value); }

void OstrelLive::_on_stop_command() {
  asio::io_context* loop = nullptr;
  {
    std::lock_guard lock(handover_lock_);
    if (!_loop || !session) return;
    loop = _loop;
  }
  asio::co_spawn(
      *loop, [this]() -> awaitable<void> { co_await _interrupt_audio(); }, [](std::exception_ptr) {});
}

}  // namespace ostrel
