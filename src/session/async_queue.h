#pragma once
// A FIFO for coroutines of one single-threaded event loop: pop waits while the queue is empty,
// push waits while it is full. Every member must be called on the loop's thread.
// Cancelling a waiting coroutine (its cancellation slot) makes the wait throw operation_aborted.
#include <chrono>
#include <cstddef>
#include <deque>
#include <limits>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace ostrel {

template <class T>
class AsyncQueue {
 public:
  static constexpr std::size_t UNBOUNDED = std::numeric_limits<std::size_t>::max();

  explicit AsyncQueue(boost::asio::any_io_executor executor, std::size_t capacity = UNBOUNDED)
      : capacity_(capacity), item_added_(executor), item_removed_(executor) {
    item_added_.expires_at(boost::asio::steady_timer::time_point::max());
    item_removed_.expires_at(boost::asio::steady_timer::time_point::max());
  }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  std::size_t capacity() const { return capacity_; }
  // The sum of weigh(item) over the items queued.
  template <class Weigh>
  std::size_t sum(Weigh weigh) const {
    std::size_t total = 0;
    for (const auto& item : items_) total += weigh(item);
    return total;
  }

  // Adds the item unless the queue is full.
  bool try_push(T item) {
    if (items_.size() >= capacity_) return false;
    items_.push_back(std::move(item));
    item_added_.cancel();
    return true;
  }

  // Adds the item, waiting while the queue is full.
  boost::asio::awaitable<void> push(T item) {
    while (items_.size() >= capacity_) co_await wait(item_removed_);
    items_.push_back(std::move(item));
    item_added_.cancel();
  }

  std::optional<T> try_pop() {
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    item_removed_.cancel();
    return item;
  }

  // Takes the oldest item, waiting while the queue is empty.
  boost::asio::awaitable<T> pop() {
    while (items_.empty()) co_await wait(item_added_);
    T item = std::move(items_.front());
    items_.pop_front();
    item_removed_.cancel();
    co_return item;
  }

 private:
  // Design note: a timer that never expires serves as the wake-up signal; cancel() wakes every
  // waiter and each re-checks its condition. A wake-up and a cancellation of the waiter both
  // complete the wait with operation_aborted, so the waiter's own cancellation state tells them
  // apart.
  static boost::asio::awaitable<void> wait(boost::asio::steady_timer& signal) {
    co_await signal.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    auto state = co_await boost::asio::this_coro::cancellation_state;
    if (state.cancelled() != boost::asio::cancellation_type::none)
      throw boost::system::system_error(boost::asio::error::operation_aborted);
  }

  std::size_t capacity_;
  std::deque<T> items_;
  boost::asio::steady_timer item_added_;
  boost::asio::steady_timer item_removed_;
};

}  // namespace ostrel
