#include "session/ostrel_live.h"

#include <algorithm>
#include <set>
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
    if (piece.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  return joined;
}

// Transcript pieces are joined exactly as the server split them (a piece may be half a word);
// what one side of an exchange keeps is bounded, so the raw text is too.
constexpr std::size_t RAW_SIDE_LIMIT = EXCHANGE_SIDE_LIMIT * 4 + 64;

void append_bounded(std::string& to, std::string_view piece, bool& shortened) {
  if (to.size() + piece.size() > RAW_SIDE_LIMIT) {
    shortened = true;
    piece = piece.substr(0, RAW_SIDE_LIMIT - std::min(to.size(), RAW_SIDE_LIMIT));
  }
  to.append(piece);
}

// At most EXCHANGE_SIDE_LIMIT characters, cut at a character boundary and marked.
std::string bounded_side(std::string text, bool shortened) {
  text = repair_utf8(text);
  if (utf8_length(text) > EXCHANGE_SIDE_LIMIT) {
    text = std::string(utf8_prefix(text, EXCHANGE_SIDE_LIMIT));
    shortened = true;
  }
  if (shortened) text += SHORTENED_MARKER;
  return text;
}

bool contains_api_key_words(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text.find("api key") != std::string::npos || text.find("api_key") != std::string::npos;
}

// The close a failure came from, when the server closed the connection.
std::optional<LiveClosed> close_of(const std::exception_ptr& failure) {
  if (!failure) return std::nullopt;
  try {
    std::rethrow_exception(failure);
  } catch (const LiveClosed& closed) {
    return closed;
  } catch (...) {
  }
  return std::nullopt;
}

bool unreachable_failure(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const LiveUnreachable&) {
    return true;
  } catch (...) {
  }
  return false;
}

constexpr std::size_t PLAYBACK_PIECE_BYTES = static_cast<std::size_t>(PLAYBACK_PIECE_FRAMES) * 2;

std::chrono::steady_clock::duration playback_duration(std::size_t bytes) {
  return std::chrono::microseconds(static_cast<long long>(bytes / 2) * 1'000'000LL / RECV_SAMPLE_RATE);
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
    if (ahead > MICROPHONE_BURST_CHUNKS * CHUNK_DURATION)
      co_await sleep_for(ahead - MICROPHONE_BURST_CHUNKS * CHUNK_DURATION);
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

OstrelLive::OstrelLive(WindowInterface& window, ConfigBuilder build_config, const ToolTable& tools)
    : OstrelLive(window, std::move(build_config)) {
  tools_ = &tools;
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

std::shared_ptr<LiveSession> OstrelLive::uplink_session() const {
  if (rotation_) return rotation_->uplink();
  return current_session();
}

std::shared_ptr<LiveSession> OstrelLive::current_session() const {
  std::lock_guard lock(handover_lock_);
  return session;
}

void OstrelLive::set_speaking(bool speaking) {
  {
    std::lock_guard lock(_speaking_lock);
    _is_speaking = speaking;
  }
  ui.set_state(speaking ? SessionState::speaking : SessionState::listening);
}

bool OstrelLive::is_speaking() const {
  std::lock_guard lock(_speaking_lock);
  return _is_speaking;
}

// The open connection's tool runner: batches run one after another, off the receiver, so a
// long tool never keeps the receiver from noticing a closed connection.
struct OstrelLive::ToolLink {
  std::shared_ptr<LiveSession> live;
  bool alive = true;  // false once the connection ended: queued calls are dropped
  bool running = false;
  std::set<std::string> cancelled;
  std::deque<std::vector<FunctionCall>> batches;
};

awaitable<void> OstrelLive::run(asio::io_context& loop) {
  // A client that cannot be created (an unusable OSTREL_LIVE_URL) ends the supervisor.
  std::optional<GeminiLiveClient> client;
  std::string client_key;
  auto next_delay = std::chrono::duration_cast<std::chrono::seconds>(RECONNECT_DELAY);
  for (;;) {
    if (_paused.load()) {
      co_await sleep_for(PAUSED_POLL);
      continue;
    }
    if (std::string key = get_api_key(); !client || key != client_key) {
      client.emplace(loop.get_executor(), key, "v1alpha");
      client->set_time_limits(time_limits_);
      client_key = std::move(key);
    }
    const bool resuming = !resumption_handle_.empty();
    std::exception_ptr failure;
    reached_ready_ = false;
    try {
      console_line(resuming ? "[OSTREL] 🔁 Oturum sürdürülüyor..." : "[OSTREL] 🔌 Bağlanıyor...");
      if (!resuming) ui.set_state(SessionState::thinking);
      co_await _run_connection(*client, loop);
    } catch (...) {
      failure = std::current_exception();
    }
    if (co_await cancelled())
      std::rethrow_exception(
          failure ? failure : std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted)));
    std::string message = failure ? exception_message(failure) : "Live session ended";
    std::optional<LiveClosed> closed = close_of(failure);

    // A connection that dropped after it offered a handle goes on where it stopped, at once and
    // without an error. A handle refused before setup is given up: the next attempt is a fresh
    // session with the memory block.
    if (resuming && !reached_ready_) {
      console_line("[OSTREL] ⚠️ Oturum sürdürülemedi, yeni oturum açılıyor: " + message);
      resumption_handle_.clear();
      continue;
    }
    if (reached_ready_ && !resumption_handle_.empty() && (!closed || closed->code == 1000 || closed->code == 1001)) {
      console_line("[OSTREL] 🔁 Bağlantı yenileniyor: " + message);
      next_delay = RECONNECT_DELAY;
      continue;
    }

    console_line("[OSTREL] ⚠️ " + message);
    if (failure) console_line(exception_trace(failure));
    set_speaking(false);
    resumption_handle_.clear();

    if (closed && (closed->code == 1007 || closed->code == 1008) && contains_api_key_words(closed->reason)) {
      // Retrying a refused key only repeats the refusal: say it once and wait for a new key.
      ui.write_log("ERR: OSTREL API anahtarı reddedildi. Lütfen ayarlardan geçerli bir anahtar girin. — " + message);
      ui.set_state(SessionState::error);
      ui.show_api_key_setup();
      console_line("[OSTREL] 🔑 Yeni API anahtarı bekleniyor...");
      while (get_api_key() == client_key) co_await sleep_for(PAUSED_POLL);
      next_delay = RECONNECT_DELAY;
      continue;
    }
    if (closed && closed->code == 1008) {
      ui.write_log("ERR: OSTREL bağlantısı sunucu tarafından politika gereği kapatıldı — " + message);
    } else {
      ui.write_log("ERR: OSTREL baglantisi kesildi veya internete ulasilamiyor — " + message);
    }
    ui.set_state(SessionState::error);
    auto wait = reached_ready_ ? std::chrono::duration_cast<std::chrono::seconds>(RECONNECT_DELAY) : next_delay;
    next_delay = std::min<std::chrono::seconds>(wait * 2, RECONNECT_DELAY_MAX);
    console_line("[OSTREL] 🔄 " + std::to_string(wait.count()) + " saniyede yeniden bağlanıyor...");
    if (unreachable_failure(failure)) {
      // Nothing reached the service: the next attempt goes as soon as it can be reached.
      const auto until = std::chrono::steady_clock::now() + wait;
      while (std::chrono::steady_clock::now() < until) {
        co_await sleep_for(std::min<std::chrono::steady_clock::duration>(NETWORK_PROBE_INTERVAL,
                                                                         until - std::chrono::steady_clock::now()));
        if (std::chrono::steady_clock::now() < until && co_await client->reachable(NETWORK_PROBE_INTERVAL)) {
          console_line("[OSTREL] 🌐 Ağ geri geldi.");
          break;
        }
      }
    } else {
      co_await sleep_for(wait);
    }
  }
}

awaitable<void> OstrelLive::_run_connection(GeminiLiveClient& client, asio::io_context& loop) {
  // Memory, prompt file, time and voice are read again for every connection.
  SessionSetup setup = build_config_();
  const bool resumed = !resumption_handle_.empty();
  std::shared_ptr<LiveSession> live = co_await client.connect(LIVE_MODEL, std::move(setup), resumption_handle_);
  auto executor = co_await asio::this_coro::executor;
  {
    std::lock_guard lock(handover_lock_);
    session = live;
    _loop = &loop;
  }
  audio_in_queue = std::make_unique<AsyncQueue<std::string>>(executor);
  out_queue = std::make_unique<AsyncQueue<MediaBlob>>(executor, OUT_QUEUE_CAPACITY);
  auto rotation = std::make_shared<ConnectionRotation>(executor, live);
  rotation_ = rotation;
  client_ = &client;
  auto link = std::make_shared<ToolLink>();
  link->live = live;
  tools_link_ = link;
  ready_ = true;
  reached_ready_ = true;

  console_line("[OSTREL] ✅ Bağlandı.");
  if (!resumed) {
    ui.set_state(SessionState::listening);
    ui.write_log("SYS: OSTREL hazır. Dinliyorum...");
  }
  turn_ = TurnBuffers{};
  co_await _send_typed_backlog(*live);

  // The four tasks loop forever: the group ends at the first failure, which cancels the others.
  // They outlive connection rotations: the microphone and the speaker stay open throughout.
  auto [order, send_failure, listen_failure, receive_failure, play_failure] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, _send_realtime(), asio::deferred),
                                                       asio::co_spawn(executor, _listen_audio(), asio::deferred),
                                                       asio::co_spawn(executor, _receive_audio(), asio::deferred),
                                                       asio::co_spawn(executor, _play_audio(), asio::deferred))
          .async_wait(asio::experimental::wait_for_one_error(), use_awaitable);

  ready_ = false;
  client_ = nullptr;
  rotation->abandon();
  tools_link_->alive = false;
  tools_link_->batches.clear();
  live = rotation->current();
  std::exception_ptr failures[] = {send_failure, listen_failure, receive_failure, play_failure};
  std::exception_ptr first = failures[order[0]];
  if (co_await cancelled()) {
    live->abort();
  } else {
    // The close handshake runs on its own, so a server that never answers it cannot stretch
    // the 3 s until the next attempt.
    asio::co_spawn(
        executor, [live]() -> awaitable<void> { co_await live->close(); }, asio::detached);
  }
  if (first) std::rethrow_exception(first);
  throw LiveError("Live session tasks ended");
}

// The next connection after a goAway: the session goes on with the newest handle; a handle the
// server refuses gives way to a fresh session with the memory block.
awaitable<std::shared_ptr<LiveSession>> OstrelLive::_open_next_connection(GeminiLiveClient& client) {
  if (!resumption_handle_.empty()) {
    std::exception_ptr failure;
    try {
      co_return co_await client.connect(LIVE_MODEL, build_config_(), resumption_handle_);
    } catch (...) {
      failure = std::current_exception();
    }
    if (is_cancellation(failure)) std::rethrow_exception(failure);
    console_line("[OSTREL] ⚠️ Oturum sürdürülemedi, yeni oturum açılıyor: " + exception_message(failure));
    resumption_handle_.clear();
  }
  co_return co_await client.connect(LIVE_MODEL, build_config_(), "");
}

// The retiring connection still has something to deliver: an answer under way, the answer to a
// typed line (a complete turn, always answered), or a tool result.
bool OstrelLive::_retiring_connection_busy() const {
  return turn_.answer_under_way || !turn_.typed.empty() || tools_link_->running || !tools_link_->batches.empty();
}

awaitable<std::shared_ptr<LiveSession>> OstrelLive::_switch_connection() {
  // What the retired connection left unfinished ends here; the next one starts a turn afresh.
  if (!turn_.user.empty() || !turn_.assistant.empty() || !turn_.typed.empty()) _complete_turn(turn_.answer_under_way);
  turn_ = TurnBuffers{};
  turn_.typed = std::exchange(typed_for_next_, {});
  tools_link_->alive = false;
  tools_link_->batches.clear();
  std::shared_ptr<LiveSession> next = co_await rotation_->switch_over();
  {
    std::lock_guard lock(handover_lock_);
    session = next;
  }
  auto link = std::make_shared<ToolLink>();
  link->live = next;
  tools_link_ = link;
  if (rotation_->dropped_chunks() > 0)
    ui.write_debug("Bağlantı yenilenirken " + std::to_string(rotation_->dropped_chunks()) + " mikrofon parçası atlandı",
                   "WARN");
  console_line("[OSTREL] 🔁 Yeni bağlantıya geçildi.");
  co_await _send_typed_backlog(*next);
  co_return next;
}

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
    stream.emplace(co_await on_worker(workers_, [] { return _open_audio_stream(true, false); }));
    RealtimePacer pacer;
    for (;;) {
      std::string chunk = co_await on_worker(workers_, [&stream] { return stream->read(CHUNK_SIZE); });
      // The microphone is read continuously; only what passes the gate is sent.
      if (!is_speaking() && !ui.muted() && !_paused.load()) {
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

awaitable<void> OstrelLive::_play_audio() {
  console_line("[OSTREL] 🔊 Ses çalma başladı");
  AsyncQueue<std::string>& queue = *audio_in_queue;
  std::optional<AudioStream> stream;
  std::exception_ptr failure;
  using clock = std::chrono::steady_clock;
  try {
    stream.emplace(co_await on_worker(workers_, [] { return _open_audio_stream(false, true); }));
    const auto device_delay = stream->output_latency();
    clock::time_point played_until = clock::now();  // when the device will have played all it got
    std::string carry;                              // an odd trailing byte waits for the next chunk: frames are 2 bytes
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
      std::string chunk = co_await queue.pop();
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
      // Written in small pieces, each only when the device is about to need it: what was not
      // written yet can still be dropped by an interruption.
      for (std::size_t at = 0; at < chunk.size(); at += PLAYBACK_PIECE_BYTES) {
        if (played_until - clock::now() > PLAYBACK_LEAD) {
          timer.expires_at(played_until - PLAYBACK_LEAD);
          co_await timer.async_wait(use_awaitable);
        }
        if (generation != playback_generation_) break;
        std::string piece = chunk.substr(at, PLAYBACK_PIECE_BYTES);
        const auto written_at = clock::now();
        co_await on_worker(workers_, [&stream, &piece] { stream->write(piece); });
        played_until = std::max(played_until, written_at) + playback_duration(piece.size());
      }
      if (generation != playback_generation_) carry.clear();
      // Speaking ends once the queue stayed dry until the device played everything out.
      while (queue.empty() && player_active_) {
        const auto done_at = played_until + device_delay + PLAYBACK_IDLE;
        const auto now = clock::now();
        if (now >= done_at) {
          player_active_ = false;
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
  player_active_ = false;
  set_speaking(false);
  stream.reset();
  if (!is_cancellation(failure)) console_line("[OSTREL] ❌ Ses: " + exception_message(failure));
  std::rethrow_exception(failure);
}

void OstrelLive::_interrupt_playback() {
  ++playback_generation_;
  if (audio_in_queue) {
    while (audio_in_queue->try_pop()) {
    }
  }
}

awaitable<void> OstrelLive::_receive_audio() {
  console_line("[OSTREL] 👂 Alım başladı");
  std::shared_ptr<ConnectionRotation> rotation = rotation_;
  std::shared_ptr<LiveSession> live = rotation->current();
  AsyncQueue<std::string>& playback = *audio_in_queue;
  auto executor = co_await asio::this_coro::executor;
  std::exception_ptr failure;
  try {
    for (;;) {
      ServerMessage message;
      std::exception_ptr lost;
      try {
        message = co_await live->receive(turn_.answer_under_way);
      } catch (...) {
        lost = std::current_exception();
      }
      if (lost) {
        // A retired connection that ends (or that was closed once the next one was up) is the
        // moment to move over; any other end is a lost connection.
        if (!rotation->rotating() || is_cancellation(lost)) std::rethrow_exception(lost);
        live = co_await _switch_connection();
        continue;
      }
      if (message.dropped_audio_parts > 0)
        ui.write_debug("Çözülemeyen ses parçası atlandı (" + std::to_string(message.dropped_audio_parts) + ")",
                       "DEBUG");
      if (message.resumption_handle) resumption_handle_ = std::move(*message.resumption_handle);
      if (!message.audio.empty()) {
        playback.try_push(std::move(message.audio));
        turn_.answer_under_way = true;
      }

      // Transcripts are text only: the speaking state follows the speaker, never them.
      if (message.output_transcription && !message.output_transcription->empty()) {
        const std::string& piece = *message.output_transcription;
        turn_.answer_under_way = true;
        CleanedTranscript cleaned = _clean_transcript_text(piece);
        if (cleaned.noise) {
          turn_.output_noise = true;
          if (turn_.noise_samples.size() < 4) turn_.noise_samples.push_back(trim(piece));
        }
        append_bounded(turn_.assistant, piece, turn_.assistant_shortened);
      }

      if (message.input_transcription && !message.input_transcription->empty()) {
        const std::string& piece = *message.input_transcription;
        append_bounded(turn_.user, piece, turn_.user_shortened);
        if (!trim(piece).empty()) ui.mark_user_activity(true);
      }

      if (message.interrupted) {
        // What the server discarded is not played; the device finishes only what it holds.
        _interrupt_playback();
        _complete_turn(/*cut=*/true);
      }
      if (message.turn_complete) _complete_turn();

      std::shared_ptr<ToolLink> link = tools_link_;
      for (auto& id : message.cancelled_tool_ids) link->cancelled.insert(std::move(id));
      if (message.has_tool_call && !message.function_calls.empty()) {
        turn_.answer_under_way = false;  // the model waits for the tools
        link->batches.push_back(std::move(message.function_calls));
        if (!link->running) {
          link->running = true;
          asio::co_spawn(executor, _run_tool_batches(link), [](std::exception_ptr) {});
        }
      }

      if (message.go_away) {
        // The server retires this connection soon: the next one is opened now, while this one
        // still runs.
        console_line("[OSTREL] ⏳ Sunucu bağlantıyı yeniliyor (kalan: " + message.go_away_time_left + ")");
        std::weak_ptr<ConnectionRotation> weak = rotation;
        GeminiLiveClient* client = client_;
        rotation->begin([this, client] { return _open_next_connection(*client); },
                        [this, weak, executor] {
                          auto held = weak.lock();
                          if (!held || _retiring_connection_busy()) return;
                          // Nothing more to come on the old one: closing it ends its receive.
                          auto old = held->current();
                          asio::co_spawn(
                              executor, [old]() -> awaitable<void> { co_await old->close(); }, asio::detached);
                        });
      }
      if (rotation->next_ready() && !_retiring_connection_busy()) live = co_await _switch_connection();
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

void OstrelLive::_complete_turn(bool cut) {
  std::string heard = collapse_white_space(turn_.user);
  if (!heard.empty()) ui.write_log("Siz: " + heard);
  std::vector<std::string> user_parts = std::move(turn_.typed);
  user_parts.push_back(heard);
  std::string full_in = bounded_side(join_blank(user_parts), turn_.user_shortened);

  CleanedTranscript answer = _clean_transcript_text(turn_.assistant);
  if (!answer.text.empty()) {
    std::string full_out = bounded_side(std::move(answer.text), turn_.assistant_shortened);
    if (cut) full_out += CUT_MARKER;
    ui.write_log("OSTREL: " + full_out);
    _record_exchange(std::move(full_in), std::move(full_out));
    if (!turn_.noise_samples.empty())
      ui.write_debug("Kısmen filtrelenen ses transcripti: " + join_samples(turn_.noise_samples), "WARN");
  } else if (turn_.output_noise) {
    ui.write_log("ERR: OSTREL sesli yanıtını çözümlerken bir hata oluştu.");
    if (!turn_.noise_samples.empty())
      ui.write_debug("Filtrelenen ham transcript: " + join_samples(turn_.noise_samples), "WARN");
    ui.set_state(SessionState::error);
  }
  turn_ = TurnBuffers{};
}

void OstrelLive::_record_exchange(std::string user, std::string assistant) {
  // The time is taken here, in turn order; the write runs on the memory writer so the audio
  // paths never wait for the file.
  std::string now_iso = iso_timestamp_now();
  asio::post(memory_writer_, [user = std::move(user), assistant = std::move(assistant), now_iso] {
    try {
      ordered_json record = ordered_json::object();
      record["user"] = user;
      record["assistant"] = assistant;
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
  });
}

awaitable<void> OstrelLive::_run_tool_batches(std::shared_ptr<ToolLink> link) {
  ToolDispatcher dispatcher =
      tools_ ? ToolDispatcher(ui, workers_.get_executor(), *tools_) : ToolDispatcher(ui, workers_.get_executor());
  while (link->alive && !link->batches.empty()) {
    std::vector<FunctionCall> calls = std::move(link->batches.front());
    link->batches.pop_front();
    std::vector<FunctionResponse> responses;
    responses.reserve(calls.size());
    for (auto& call : calls) {
      if (!link->alive) break;
      if (link->cancelled.count(call.id)) continue;
      console_line("[OSTREL] 📞 " + call.name);
      responses.push_back(co_await dispatcher.execute_tool(std::move(call)));
    }
    // A result for a closed connection or a cancelled call has nobody to go to.
    if (!link->alive) break;
    std::erase_if(responses, [&](const FunctionResponse& r) { return link->cancelled.count(r.id) > 0; });
    if (responses.empty()) continue;
    try {
      co_await link->live->send_tool_response(std::move(responses));
    } catch (const std::exception& e) {
      console_line(std::string("[OSTREL] ⚠️ Araç yanıtı gönderilemedi: ") + e.what());
      break;
    }
  }
  link->running = false;
  link->batches.clear();
}

awaitable<void> OstrelLive::_interrupt_audio() {
  _interrupt_playback();
  try {
    if (auto live = uplink_session()) co_await live->send_audio_stream_end();
    // A player still busy ends the speaking state itself once the device played out.
    if (!player_active_) set_speaking(false);
  } catch (...) {
    // A stop word must never disturb the session: a failed stream end is not reported.
  }
}

awaitable<void> OstrelLive::_send_typed(std::string text) {
  std::shared_ptr<LiveSession> live = uplink_session();
  if (live && ready_ && live->is_open()) {
    // Sent on the next connection before the receiver moved there: its turn is the next one's.
    std::vector<std::string>& turn = rotation_ && rotation_->next_ready() ? typed_for_next_ : turn_.typed;
    turn.push_back(text);
    try {
      co_await live->send_client_text(text);
      co_return;
    } catch (...) {
      std::vector<std::string>& again = rotation_ && rotation_->next_ready() ? typed_for_next_ : turn_.typed;
      if (!again.empty() && again.back() == text) again.pop_back();
    }
  }
  // No connection right now: the line waits for the next one (a switch of connections goes
  // unmentioned: it is over in a moment).
  typed_backlog_.push_back({std::move(text), std::chrono::steady_clock::now()});
  if (!(rotation_ && rotation_->rotating()))
    ui.write_log("SYS: Bağlantı bekleniyor; yazdığınız bağlanınca gönderilecek.");
  while (typed_backlog_.size() > TYPED_BACKLOG_LINES) {
    ui.write_log("ERR: Yazdığınız satır gönderilemedi: " + typed_backlog_.front().text);
    typed_backlog_.pop_front();
  }
}

awaitable<void> OstrelLive::_send_typed_backlog(LiveSession& live) {
  const auto now = std::chrono::steady_clock::now();
  while (!typed_backlog_.empty()) {
    TypedLine line = std::move(typed_backlog_.front());
    typed_backlog_.pop_front();
    if (now - line.at > TYPED_BACKLOG_AGE) {
      ui.write_log("ERR: Yazdığınız satır gönderilemedi: " + line.text);
      continue;
    }
    turn_.typed.push_back(line.text);
    co_await live.send_client_text(std::move(line.text));
  }
}

void OstrelLive::_on_text_command(std::string text) {
  if (_paused.load()) return;
  ui.write_log("Siz: " + text);
  asio::io_context* loop = nullptr;
  {
    std::lock_guard lock(handover_lock_);
    loop = _loop;
  }
  if (!loop) {
    ui.write_log("ERR: OSTREL bağlantısı henüz hazır değil.");
    return;
  }
  asio::co_spawn(*loop, _send_typed(std::move(text)), [](std::exception_ptr) {});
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
