#pragma once
// Helpers the controller's tasks share: a blocking call run on the worker pool, a sleep on the
// calling coroutine's loop, and whether that coroutine was cancelled. Session loop only.
#include <chrono>
#include <exception>
#include <type_traits>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ostrel::session_tasks {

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

// Waits `duration` on the calling coroutine's loop.
awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

// Whether the calling coroutine was asked to stop.
awaitable<bool> cancelled();

}  // namespace ostrel::session_tasks
