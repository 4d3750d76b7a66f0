#include "session/ostrel_live.h"

#include <algorithm>
#include <deque>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include "platform/console.h"
#include "platform/text.h"
#include "session/console.h"
#include "session/task_helpers.h"
#include "store/app_config.h"

namespace ostrel {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;

using session_tasks::cancelled;
using session_tasks::sleep_for;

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

// "3", or "0.25" for a wait shorter than whole seconds.
std::string seconds_text(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000);
  std::string text = std::to_string(wait.count() / 1000) + "." + std::to_string(1000 + wait.count() % 1000).substr(1);
  while (text.back() == '0') text.pop_back();
  return text;
}

// The ERR line of an outage, naming its cause as far as it is known.
std::string outage_line(const std::exception_ptr& failure, const std::optional<LiveClosed>& closed) {
  if (closed && closed->code == 1008) return "ERR: OSTREL bağlantısı sunucu tarafından politika gereği kapatıldı";
  LiveFailure cause = LiveFailure::other;
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const LiveError& error) {
      cause = error.cause();
    } catch (...) {
    }
  }
  switch (cause) {
    case LiveFailure::no_network: return "ERR: OSTREL baglantisi kesildi: internete ulasilamiyor";
    case LiveFailure::name_not_found: return "ERR: OSTREL baglantisi kesildi: sunucu adi bulunamadi (DNS)";
    case LiveFailure::certificate: return "ERR: OSTREL baglantisi kesildi: sunucunun sertifikasi reddedildi";
    case LiveFailure::service_error: return "ERR: OSTREL baglantisi kesildi: hizmet hatasi";
    case LiveFailure::no_answer: return "ERR: OSTREL baglantisi kesildi: hizmet yanit vermedi";
    case LiveFailure::other: break;
  }
  return "ERR: OSTREL baglantisi kesildi veya internete ulasilamiyor";
}

// The connection was found dead by a time limit: the server may have read nothing for a while.
bool stall_failure(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const LiveError& error) {
    return error.cause() == LiveFailure::no_answer;
  } catch (...) {
  }
  return false;
}

}  // namespace

// g++ 12 wrongly reports a mismatched operator delete where a task group frees the frames of
// tasks defined in other files (Asio's recycling allocator is inlined on one side only).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
awaitable<void> OstrelLive::run(asio::io_context& loop) {
  // The health reports never end by themselves: they end with the supervisor, however it ends.
  auto executor = co_await asio::this_coro::executor;
  auto [order, supervisor_failure, health_failure] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, supervise(loop), asio::deferred),
                                                       asio::co_spawn(executor, report_health(), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), use_awaitable);
  (void)order;
  if (supervisor_failure) std::rethrow_exception(supervisor_failure);
  if (health_failure) std::rethrow_exception(health_failure);
  throw boost::system::system_error(asio::error::operation_aborted);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

awaitable<void> OstrelLive::supervise(asio::io_context& loop) {
  // A client that cannot be created (an unusable OSTREL_LIVE_URL) ends the supervisor.
  std::optional<GeminiLiveClient> client;
  std::string client_key;
  // The key is read once and kept: a credential store that stops answering later must not turn
  // a good key into none. It is read again only after the user saved a new one.
  unsigned key_saves = gemini_api_key_saves();
  std::string key = get_api_key();
  const ReconnectTiming timing = reconnect_timing_;
  auto next_delay = timing.delay;           // fresh connections
  auto resume_delay = timing.resume_first;  // resumes with a handle
  struct Outage {
    bool active = false;
    bool reported = false;  // the user was told: one ERROR line, state and sound per outage
    std::chrono::steady_clock::time_point began;
  } outage;
  std::deque<std::chrono::steady_clock::time_point> idle_closes;  // set-up connections with no turn
  for (;;) {
    if (_paused.load() || closing_for_exit_.load()) {
      co_await sleep_for(timing.paused_poll);
      continue;
    }
    if (const unsigned saves = gemini_api_key_saves(); saves != key_saves) {
      key_saves = saves;
      key = get_api_key();
    }
    if (!client || key != client_key) {
      client.emplace(loop.get_executor(), key, "v1alpha");
      client->set_time_limits(time_limits_);
      client_key = key;
    }
    if (!resumption_handle_.empty() && std::chrono::steady_clock::now() - handle_received_at_ >= HANDLE_LIFETIME)
      resumption_handle_.clear();  // the service no longer keeps that session
    const bool resuming = !resumption_handle_.empty();
    std::exception_ptr failure;
    reached_ready_ = false;
    turns_this_attempt_ = 0;
    outage_reported_ = outage.reported;
    try {
      console_line(resuming ? "[OSTREL] 🔁 Oturum sürdürülüyor..." : "[OSTREL] 🔌 Bağlanıyor...");
      // During an outage the window stays in ERROR until a connection is set up.
      if (!resuming && !outage.reported) ui.set_state(SessionState::thinking);
      co_await run_connection(*client, loop);
    } catch (...) {
      failure = std::current_exception();
    }
    if (co_await cancelled())
      std::rethrow_exception(
          failure ? failure : std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted)));
    if (closing_for_exit_.load()) {
      clear_speaking_flag();
      continue;  // the program is ending on our own close: waits above until it has
    }
    std::string message = failure ? exception_message(failure) : "Live session ended";
    std::optional<LiveClosed> closed = close_of(failure);
    // A question the dropped connection never answered is marked in the log, so the user knows
    // to ask it again; its half-heard words are not kept as an exchange.
    if (reached_ready_ && (!turn_.typed.empty() || !trim(turn_.user).empty()) && trim(turn_.assistant).empty()) {
      ui.show_transcription("", "");
      ui.write_log("SYS: Bağlantı koptu; son sorunuz yanıtsız kaldı, lütfen tekrar sorun.");
      turn_ = TurnBuffers{};
    }
    const auto now = std::chrono::steady_clock::now();
    if (reached_ready_ && turns_this_attempt_ == 0) {
      idle_closes.push_back(now);
      while (!idle_closes.empty() && now - idle_closes.front() > IDLE_CLOSE_WINDOW) idle_closes.pop_front();
    }
    const bool repeating = idle_closes.size() >= IDLE_CLOSES_BEFORE_BACK_OFF;
    if (reached_ready_) {
      // The connection was set up: whatever ended it begins a new outage. Connections that keep
      // closing without a turn keep their back-off.
      outage = Outage{};
      next_delay = timing.delay;
      if (!repeating) resume_delay = timing.resume_first;
    }
    const bool refused =
        closed && (closed->code == 1007 || closed->code == 1008) && !reached_ready_;  // before setupComplete
    const bool key_refused =
        closed && (closed->code == 1007 || closed->code == 1008) && contains_api_key_words(closed->reason);
    if (resuming && refused && !key_refused) {
      // The server refused the handle: the next attempt is a fresh session with the memory block.
      console_line("[OSTREL] ⚠️ Oturum sürdürülemedi, yeni oturum açılıyor: " + message);
      resumption_handle_.clear();
      continue;
    }
    if (!outage.active) {
      outage.active = true;
      outage.began = now;
    }

    if (key_refused) {
      console_line("[OSTREL] ⚠️ " + message);
      clear_speaking_flag();
      resumption_handle_.clear();
      // Retrying a refused key only repeats the refusal: say it once and wait for a new key.
      ui.write_log("ERR: OSTREL API anahtarı reddedildi. Lütfen ayarlardan geçerli bir anahtar girin. — " + message);
      ui.set_state(SessionState::error);
      ui.show_api_key_setup();
      console_line("[OSTREL] 🔑 Yeni API anahtarı bekleniyor...");
      while (gemini_api_key_saves() == key_saves) co_await sleep_for(timing.paused_poll);
      outage = Outage{};
      next_delay = timing.delay;
      continue;
    }

    // Any other end goes on with the handle while the service keeps the session: a connection
    // that was set up resumes at once (backing off once closes without a turn repeat), failed
    // resumes back off. Said nothing of while it comes back within the quiet time.
    std::chrono::milliseconds wait{0};
    if (!resumption_handle_.empty()) {
      if (reached_ready_ && !repeating) {
        wait = std::chrono::milliseconds(0);
      } else {
        wait = resume_delay;
        resume_delay = std::min(resume_delay * 2, timing.delay_max);
      }
      if (!outage.reported && now - outage.began < timing.resume_quiet) {
        console_line("[OSTREL] 🔁 Bağlantı yenileniyor: " + message);
        co_await wait_before_retry(*client, failure, wait, timing, false);
        continue;
      }
    } else {
      wait = reached_ready_ ? timing.delay : next_delay;
      next_delay = std::min(wait * 2, timing.delay_max);
    }

    console_line("[OSTREL] ⚠️ " + message);
    if (failure) console_line(exception_trace(failure));
    clear_speaking_flag();
    if (!outage.reported) {
      outage.reported = true;
      ui.write_log(outage_line(failure, closed) + " — " + message);
      ui.set_state(SessionState::error);
    }
    console_line("[OSTREL] 🔄 " + seconds_text(wait) + " saniyede yeniden bağlanıyor...");
    co_await wait_before_retry(*client, failure, wait, timing, true);
  }
}

// Waits `wait` before the next attempt, counting down in the window when `shown`; while nothing
// reached the service, the next attempt goes as soon as it can be reached.
awaitable<void> OstrelLive::wait_before_retry(GeminiLiveClient& client, const std::exception_ptr& failure,
                                              std::chrono::milliseconds wait, const ReconnectTiming& timing,
                                              bool shown) {
  using clock = std::chrono::steady_clock;
  const auto until = clock::now() + wait;
  const bool probe = unreachable_failure(failure);
  int shown_seconds = -1;
  for (;;) {
    const auto now = clock::now();
    if (now >= until) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    if (shown) {
      const int seconds = static_cast<int>((left.count() + 999) / 1000);
      if (seconds != shown_seconds) {
        shown_seconds = seconds;
        ui.show_retry_countdown(seconds);
      }
    }
    // Wake at the next whole second of the countdown, or the next probe, whichever is first.
    auto step = std::chrono::milliseconds(left.count() % 1000 == 0 ? 1000 : left.count() % 1000);
    if (probe) step = std::min(step, timing.network_probe);
    co_await sleep_for(std::min(step, left));
    if (probe && clock::now() < until && co_await client.reachable(timing.network_probe)) {
      console_line("[OSTREL] 🌐 Ağ geri geldi.");
      break;
    }
  }
  if (shown) ui.show_retry_countdown(0);
}

// g++ 12 wrongly reports a mismatched operator delete where the task group frees the frames of
// tasks defined in other files (Asio's recycling allocator is inlined on one side only).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
awaitable<void> OstrelLive::run_connection(GeminiLiveClient& client, asio::io_context& loop) {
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
  auto rotation = std::make_shared<ConnectionRotation>(executor, live);
  rotation_ = rotation;
  client_ = &client;
  executor_ = executor;
  auto link = std::make_shared<ToolLink>();
  link->live = live;
  tools_link_ = link;
  ready_ = true;
  reached_ready_ = true;
  connected_since_ = std::chrono::steady_clock::now();
  handovers_ = 0;
  connection_id_ = run_stamp_ + "#" + std::to_string(++connections_opened_);

  console_line("[OSTREL] ✅ Bağlandı.");
  if (!resumed) {
    ui.set_state(SessionState::listening);
    ui.write_log("SYS: OSTREL hazır. Dinliyorum...");
  } else if (outage_reported_) {
    ui.set_state(SessionState::listening);  // the outage the window showed is over
  }
  turn_ = TurnBuffers{};
  forget_rotation_state();
  co_await send_typed_backlog(*live);
  co_await send_stalled_audio(*live);

  // The three tasks loop forever: the group ends at the first failure, which cancels the others.
  // They outlive connection rotations: the microphone and the speaker stay open throughout. What
  // goes up is written by each connection's own writer; a failed write ends the connection,
  // which the receiver sees.
  auto [order, listen_failure, receive_failure, play_failure] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, _listen_audio(), asio::deferred),
                                                       asio::co_spawn(executor, _receive_audio(), asio::deferred),
                                                       asio::co_spawn(executor, _play_audio(), asio::deferred))
          .async_wait(asio::experimental::wait_for_one_error(), use_awaitable);

  ready_ = false;
  client_ = nullptr;
  microphone_in_use_.clear();  // the tasks closed their streams
  speaker_in_use_.clear();
  forget_rotation_state();
  rotation->abandon();
  tools_link_->alive = false;
  tools_link_->batches.clear();
  live = rotation->current();
  std::exception_ptr failures[] = {listen_failure, receive_failure, play_failure};
  std::exception_ptr first = failures[order[0]];
  if (stall_failure(first)) hold_stalled_audio(*live);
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

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// What the microphone sent to a stalled connection since the server last showed it read, and
// what was still queued for it, in order: it goes first on the next connection.
void OstrelLive::hold_stalled_audio(LiveSession& dead) {
  stalled_audio_ = dead.take_unacknowledged_audio();
  std::size_t bytes = 0;
  for (const auto& chunk : stalled_audio_) bytes += chunk.size();
  std::size_t first = 0;
  for (; bytes > LIVE_HELD_AUDIO_BYTES && first < stalled_audio_.size(); ++first) bytes -= stalled_audio_[first].size();
  stalled_audio_.erase(stalled_audio_.begin(), stalled_audio_.begin() + static_cast<std::ptrdiff_t>(first));
  stalled_audio_at_ = std::chrono::steady_clock::now();
}

awaitable<void> OstrelLive::send_stalled_audio(LiveSession& live) {
  std::vector<std::string> held = std::exchange(stalled_audio_, {});
  if (held.empty() || std::chrono::steady_clock::now() - stalled_audio_at_ > STALLED_AUDIO_AGE) co_return;
  console_line("[OSTREL] 🎤 Takılan bağlantının duyamadığı " + std::to_string(held.size()) +
               " mikrofon parçası yeni bağlantıya gönderiliyor.");
  for (auto& chunk : held) live.queue_realtime_audio(std::move(chunk));
}

// The next connection after a goAway: the session goes on with the newest handle; a handle the
// server refuses gives way to a fresh session with the memory block.
awaitable<std::shared_ptr<LiveSession>> OstrelLive::open_next_connection(GeminiLiveClient& client) {
  if (!resumption_handle_.empty()) {
    std::exception_ptr failure;
    try {
      co_return co_await client.connect(LIVE_MODEL, build_config_(), resumption_handle_);
    } catch (...) {
      failure = std::current_exception();
    }
    if (is_cancellation(failure)) std::rethrow_exception(failure);
    // Only a refusal gives the handle up; a link that failed is tried again with it.
    const std::optional<LiveClosed> closed = close_of(failure);
    if (!closed || (closed->code != 1007 && closed->code != 1008)) std::rethrow_exception(failure);
    console_line("[OSTREL] ⚠️ Oturum sürdürülemedi, yeni oturum açılıyor: " + exception_message(failure));
    resumption_handle_.clear();
  }
  co_return co_await client.connect(LIVE_MODEL, build_config_(), "");
}

// The retiring connection still has something to deliver: an answer under way, the answer to
// the user's words since the last turn, the answer to a typed line (a complete turn, always
// answered), or a tool result. Until the server ends it: then nothing more comes.
bool OstrelLive::retiring_connection_busy() const {
  if (rotation_wanted_ && std::chrono::steady_clock::now() >= retired_at_) return false;
  return turn_.answer_under_way || !trim(turn_.user).empty() || !turn_.typed.empty() || tools_link_->running ||
         !tools_link_->batches.empty();
}

void OstrelLive::note_go_away(std::chrono::milliseconds time_left) {
  if (rotation_wanted_ || (rotation_ && rotation_->rotating())) return;
  const auto now = std::chrono::steady_clock::now();
  rotation_wanted_ = true;
  retired_at_ = now + time_left;
  open_next_by_ = retired_at_ - std::min<std::chrono::milliseconds>(GO_AWAY_OPEN_MARGIN, time_left / 3);
  if (rotation_may_begin()) return;
  console_line("[OSTREL] ⏳ Sürmekte olan tur bitince yeni bağlantı açılacak.");
  // When time runs short the next connection opens with the older handle, and what the turn
  // brings follows it as context.
  auto timer = std::make_shared<asio::steady_timer>(executor_);
  timer->expires_at(open_next_by_);
  go_away_timer_ = timer;
  timer->async_wait([this, timer](const boost::system::error_code& ec) {
    if (ec || go_away_timer_ != timer || !rotation_wanted_) return;
    console_line("[OSTREL] ⏳ Tur bitmeden süre doluyor: yeni bağlantı önceki tutamaçla açılıyor.");
    begin_rotation();
  });
}

bool OstrelLive::rotation_may_begin() const {
  const auto now = std::chrono::steady_clock::now();
  if (now < open_retry_at_) return false;  // the last open failed a moment ago
  if (now >= open_next_by_) return true;
  return !retiring_connection_busy() && handle_covers_ == turns_completed_;
}

void OstrelLive::begin_rotation() {
  rotation_wanted_ = false;
  if (go_away_timer_) go_away_timer_->cancel();
  go_away_timer_.reset();
  std::shared_ptr<ConnectionRotation> rotation = rotation_;
  std::weak_ptr<ConnectionRotation> weak = rotation;
  GeminiLiveClient* client = client_;
  auto executor = executor_;
  rotation->begin([this, client] { return open_next_connection(*client); },
                  [this, weak, executor] {
                    auto held = weak.lock();
                    if (!held || retiring_connection_busy()) return;
                    // Nothing more to come on the old one: closing it ends its receive.
                    auto old = held->current();
                    asio::co_spawn(
                        executor, [old]() -> awaitable<void> { co_await old->close(); }, asio::detached);
                  },
                  [this, weak](std::exception_ptr failure) { next_connection_failed(weak, failure); });
}

// The next connection did not open: the old one goes on taking the microphone, and the open is
// tried again, backing off, while the server keeps the old one. Once it closes, the ordinary
// reconnection takes over.
void OstrelLive::next_connection_failed(const std::weak_ptr<ConnectionRotation>& rotation,
                                        const std::exception_ptr& failure) {
  console_line("[OSTREL] ⚠️ Yeni bağlantı açılamadı, eski bağlantı sürüyor: " +
               exception_message(failure));
  if (rotation.lock() != rotation_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now >= retired_at_) return;
  open_retry_delay_ =
      open_retry_delay_.count() == 0 ? NEXT_OPEN_RETRY_FIRST : std::min(open_retry_delay_ * 2, NEXT_OPEN_RETRY_MAX);
  rotation_wanted_ = true;
  open_retry_at_ = now + open_retry_delay_;
  auto timer = std::make_shared<asio::steady_timer>(executor_);
  timer->expires_at(open_retry_at_);
  go_away_timer_ = timer;
  timer->async_wait([this, timer](const boost::system::error_code& ec) {
    if (ec || go_away_timer_ != timer || !rotation_wanted_) return;
    begin_rotation();
  });
}

void OstrelLive::forget_rotation_state() {
  rotation_wanted_ = false;
  if (go_away_timer_) go_away_timer_->cancel();
  go_away_timer_.reset();
  turns_completed_ = handle_covers_ = 0;
  missed_turns_.clear();
  open_retry_delay_ = std::chrono::milliseconds(0);
  open_retry_at_ = {};
}

awaitable<std::shared_ptr<LiveSession>> OstrelLive::switch_connection() {
  // What the retired connection left unfinished ends here; the next one starts a turn afresh.
  if (!turn_.user.empty() || !turn_.assistant.empty() || !turn_.typed.empty()) complete_turn(turn_.answer_under_way);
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
  connection_id_ = run_stamp_ + "#" + std::to_string(++connections_opened_);
  ++handovers_;
  if (rotation_->dropped_chunks() > 0)
    ui.write_debug("Bağlantı yenilenirken " + std::to_string(rotation_->dropped_chunks()) + " mikrofon parçası atlandı",
                   "WARN");
  console_line("[OSTREL] 🔁 Yeni bağlantıya geçildi.");
  std::vector<ContextTurn> missed = std::move(missed_turns_);
  forget_rotation_state();
  if (!missed.empty()) {
    console_line("[OSTREL] 🧩 Eski bağlantıda biten " + std::to_string(missed.size()) +
                 " konuşma parçası yeni oturuma bağlam olarak gönderiliyor.");
    co_await next->send_frame(build_context_frame(missed));
  }
  co_await send_typed_backlog(*next);
  co_return next;
}

}  // namespace ostrel
