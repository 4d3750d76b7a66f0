#include "session/runner.h"

#include <exception>
#include <future>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/console.h"
#include "session/console.h"
#include "session/ostrel_live.h"
#include "store/credentials.h"

namespace ostrel {
namespace {

std::mutex running_lock;
OstrelLive* running = nullptr;  // the controller of run_session while its loop runs

}  // namespace

void close_session_for_exit(std::chrono::milliseconds limit) {
  std::shared_future<void> closed;
  {
    std::lock_guard lock(running_lock);
    if (!running) return;
    closed = running->close_for_exit();
  }
  closed.wait_for(limit);
}

void run_session(WindowInterface& window) {
  window.wait_for_api_key();
  // The console said it at the first read; the HUD's debug log says it too (the terminal face's
  // debug entries are that console, so it is not said twice there).
  if (std::string notice = credential_notice(); !notice.empty() && !window.debug_is_console())
    window.write_debug(notice, "WARN");
  std::exception_ptr failure;
  try {
    boost::asio::io_context loop;
    OstrelLive live(window);
    boost::asio::co_spawn(loop, live.run(loop), [&failure](std::exception_ptr e) { failure = e; });
    {
      std::lock_guard lock(running_lock);
      running = &live;
    }
    struct Unregister {
      ~Unregister() {
        std::lock_guard lock(running_lock);
        running = nullptr;
      }
    } unregister;
    loop.run();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) return;
  // The supervisor only ends when the client could not be created; the window stays without
  // a session and says why.
  std::string message = exception_message(failure);
  console_line("[OSTREL] ❌ Oturum başlatılamadı: " + message);
  console_line(exception_trace(failure));
  window.write_log("ERR: OSTREL oturumu başlatılamadı — " + message);
}

}  // namespace ostrel
