#include "session/runner.h"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/console.h"
#include "session/console.h"
#include "session/ostrel_live.h"
#include "store/credentials.h"

namespace ostrel {

void run_session(WindowInterface& window) {
  window.wait_for_api_key();
  // The console said it at the first read; the HUD's debug log says it too.
  if (std::string notice = credential_notice(); !notice.empty()) window.write_debug(notice, "WARN");
  std::exception_ptr failure;
  try {
    boost::asio::io_context loop;
    OstrelLive live(window);
    boost::asio::co_spawn(loop, live.run(loop), [&failure](std::exception_ptr e) { failure = e; });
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
