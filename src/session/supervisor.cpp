#include "session/ostrel_live.h"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include "platform/console.h"
#include "session/console.h"
#include "session/task_helpers.h"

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

}  // namespace

awaitable<void> OstrelLive::run(asio::io_context& loop) {
  // A client that cannot be created (an unusable OSTREL_LIVE_URL) ends the supervisor.
  std::optional<GeminiLiveClient> client;
  std::string client_key;
  const ReconnectTiming timing = reconnect_timing_;
  auto next_delay = timing.delay;
  for (;;) {
    if (_paused.load()) {
      co_await sleep_for(timing.paused_poll);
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
      co_await run_connection(*client, loop);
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
      next_delay = timing.delay;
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
      while (get_api_key() == client_key) co_await sleep_for(timing.paused_poll);
      next_delay = timing.delay;
      continue;
    }
    if (closed && closed->code == 1008) {
      ui.write_log("ERR: OSTREL bağlantısı sunucu tarafından politika gereği kapatıldı — " + message);
    } else {
      ui.write_log("ERR: OSTREL baglantisi kesildi veya internete ulasilamiyor — " + message);
    }
    ui.set_state(SessionState::error);
    auto wait = reached_ready_ ? timing.delay : next_delay;
    next_delay = std::min(wait * 2, timing.delay_max);
    console_line("[OSTREL] 🔄 " + seconds_text(wait) + " saniyede yeniden bağlanıyor...");
    if (unreachable_failure(failure)) {
      // Nothing reached the service: the next attempt goes as soon as it can be reached.
      const auto until = std::chrono::steady_clock::now() + wait;
      while (std::chrono::steady_clock::now() < until) {
        co_await sleep_for(std::min<std::chrono::steady_clock::duration>(timing.network_probe,
                                                                         until - std::chrono::steady_clock::now()));
        if (std::chrono::steady_clock::now() < until && co_await client->reachable(timing.network_probe)) {
          console_line("[OSTREL] 🌐 Ağ geri geldi.");
          break;
        }
      }
    } else {
      co_await sleep_for(wait);
    }
  }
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
  co_await send_typed_backlog(*live);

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

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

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
    console_line("[OSTREL] ⚠️ Oturum sürdürülemedi, yeni oturum açılıyor: " + exception_message(failure));
    resumption_handle_.clear();
  }
  co_return co_await client.connect(LIVE_MODEL, build_config_(), "");
}

// The retiring connection still has something to deliver: an answer under way, the answer to a
// typed line (a complete turn, always answered), or a tool result.
bool OstrelLive::retiring_connection_busy() const {
  return turn_.answer_under_way || !turn_.typed.empty() || tools_link_->running || !tools_link_->batches.empty();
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
  if (rotation_->dropped_chunks() > 0)
    ui.write_debug("Bağlantı yenilenirken " + std::to_string(rotation_->dropped_chunks()) + " mikrofon parçası atlandı",
                   "WARN");
  console_line("[OSTREL] 🔁 Yeni bağlantıya geçildi.");
  co_await send_typed_backlog(*next);
  co_return next;
}

}  // namespace ostrel
