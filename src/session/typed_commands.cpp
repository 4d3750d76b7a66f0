#include "session/ostrel_live.h"

#include <boost/asio/co_spawn.hpp>

#include "session/console.h"

namespace ostrel {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;

awaitable<void> OstrelLive::send_typed(std::string text) {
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

awaitable<void> OstrelLive::send_typed_backlog(LiveSession& live) {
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
  // "evet" typed while a tool waits for the user's yes answers it; the model never sees it.
  if (confirmation_.hear_typed(text)) return;
  asio::io_context* loop = nullptr;
  {
    std::lock_guard lock(handover_lock_);
    loop = _loop;
  }
  if (!loop) {
    ui.write_log("ERR: OSTREL bağlantısı henüz hazır değil.");
    return;
  }
  asio::co_spawn(*loop, send_typed(std::move(text)), [](std::exception_ptr) {});
}

}  // namespace ostrel
