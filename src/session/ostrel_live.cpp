#include "session/ostrel_live.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "store/app_config.h"
#include "store/memory_manager.h"

namespace ostrel {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;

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
  // A long move of old records at the first start after an upgrade shows in the debug log.
  set_memory_progress_listener([this](const std::string& line) { ui.write_debug(line, "INFO"); });
  // An older release's large memory file is moved into the history now, on the memory writer,
  // while the window starts; the first connection's setup waits for it only if it is not done.
  asio::post(memory_writer_, [] { memory_block_for_prompt(); });
}

OstrelLive::OstrelLive(WindowInterface& window, ConfigBuilder build_config, const ToolTable& tools)
    : OstrelLive(window, std::move(build_config)) {
  tools_ = &tools;
}

OstrelLive::~OstrelLive() {
  ui.install_callbacks({});
  set_memory_progress_listener(nullptr);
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

void OstrelLive::clear_speaking_flag() {
  std::lock_guard lock(_speaking_lock);
  _is_speaking = false;
}

bool OstrelLive::is_speaking() const {
  std::lock_guard lock(_speaking_lock);
  return _is_speaking;
}

std::shared_future<void> OstrelLive::close_for_exit() {
  closing_for_exit_ = true;
  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> closed = done->get_future().share();
  asio::io_context* loop = nullptr;
  std::shared_ptr<LiveSession> live;
  {
    std::lock_guard lock(handover_lock_);
    loop = _loop;
    live = session;
  }
  if (!loop || !live) {
    done->set_value();
    return closed;
  }
  asio::co_spawn(
      *loop, [live]() -> awaitable<void> { co_await live->close(); },
      [done](std::exception_ptr) { done->set_value(); });
  return closed;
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
