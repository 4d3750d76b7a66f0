/*
 * Replaces one live connection by the next while the session goes on. A spawned coroutine opens
 * the new one as the current one holds its audio, then moves the waiting chunks over;
 * switch_over() later swaps the pointers. They share plain flags without a lock because all of it
 * runs on the session loop. settled_signal_ is a timer used as an event: it is set never to
 * expire, and cancelling it wakes the waiter, which then checks settled_.
 */
#include "session/connection_rotation.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "session/console.h"

namespace ostrel {

namespace asio = boost::asio;
using asio::awaitable;

ConnectionRotation::ConnectionRotation(asio::any_io_executor executor, std::shared_ptr<LiveSession> first)
    : executor_(std::move(executor)), current_(std::move(first)), settled_signal_(executor_) {}

void ConnectionRotation::begin(Opener open, std::function<void()> on_ready,
                               std::function<void(std::exception_ptr)> on_failed) {
  // abandoned_ is never cleared, so after abandon() no further rotation can start.
  if (rotating_ || abandoned_) return;
  rotating_ = true;
  next_ready_ = settled_ = false;
  open_failure_ = nullptr;
  dropped_at_begin_ = current_->dropped_audio();
  current_->hold_audio(true);
  settled_signal_.expires_at(asio::steady_timer::time_point::max());
  // Keeps the object alive until the coroutine ends; it must already be owned by a shared_ptr, or
  // shared_from_this() throws.
  auto self = shared_from_this();
  asio::co_spawn(
      executor_,
      [self, open = std::move(open), on_ready = std::move(on_ready),
       on_failed = std::move(on_failed)]() -> awaitable<void> {
        std::shared_ptr<LiveSession> next;
        try {
          next = co_await open();
        } catch (...) {
          self->open_failure_ = std::current_exception();
        }
        // abandon() may have run during open(), when the new connection was known only to this
        // local variable, so it has to be aborted here.
        if (self->abandoned_) {
          if (next) next->abort();
          co_return;
        }
        if (!next) {
          // The current connection still works: it writes what waited and takes the sends again.
          // open_failure_ stays for a switch_over() already waiting: the current one ended too.
          self->current_->hold_audio(false);
          // The flags are reset before the callback so that it may call begin() itself. Without a
          // callback rotating_ stays true, and switch_over() reports the failure.
          if (on_failed) {
            self->rotating_ = false;
            self->settled_ = true;
            self->settled_signal_.cancel();
            on_failed(self->open_failure_);
            co_return;
          }
        }
        self->next_ = std::move(next);
        self->next_ready_ = self->next_ != nullptr;
        self->settled_ = true;
        self->settled_signal_.cancel();
        if (!self->next_ready_) co_return;
        // No co_await stands between setting next_ready_ and this call, so no newer chunk can
        // enter the next queue ahead of the held ones.
        self->hand_over();
        on_ready();
      },
      asio::bind_cancellation_slot(stop_opening_.slot(), [](std::exception_ptr) {}));
}

void ConnectionRotation::hand_over() {
  // Counts only drops during the hold: 5 at begin() and 8 now adds 3.
  dropped_ += current_->dropped_audio() - dropped_at_begin_;
  for (std::string& chunk : current_->take_queued_audio()) next_->queue_realtime_audio(std::move(chunk));
}

awaitable<std::shared_ptr<LiveSession>> ConnectionRotation::switch_over() {
  if (!rotating_) co_return current_;
  while (!settled_) {
    co_await settled_signal_.async_wait(asio::as_tuple(asio::use_awaitable));
    // The wait ends with an error both when the opening settles and when this task is cancelled;
    // the cancellation state tells the two apart.
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
      throw boost::system::system_error(asio::error::operation_aborted);
  }
  // Cleared before the throws below, so a failed rotation is over too and begin() can try again.
  rotating_ = false;
  if (open_failure_) std::rethrow_exception(std::exchange(open_failure_, nullptr));
  if (!next_) throw LiveError("the next Live connection was not opened");
  std::shared_ptr<LiveSession> old = std::exchange(current_, std::move(next_));
  next_ready_ = false;
  // The lambda's copy keeps the old connection alive while it closes, and the caller does not wait
  // for that.
  asio::co_spawn(
      executor_, [old]() -> awaitable<void> { co_await old->close(); }, asio::detached);
  co_return current_;
}

void ConnectionRotation::abandon() {
  // Set before the cancellation is emitted, so the opening coroutine sees it whenever it resumes.
  abandoned_ = true;
  if (rotating_ && !next_ready_) current_->hold_audio(false);
  stop_opening_.emit(asio::cancellation_type::terminal);
  if (next_) next_->abort();
  next_.reset();
  next_ready_ = false;
  rotating_ = false;
  settled_signal_.cancel();
}

}  // namespace ostrel
