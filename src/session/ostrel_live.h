#pragma once
// The session controller: the supervisor that keeps a Live connection alive, the four tasks of
// each connection (sender, microphone reader, receiver, player), the speaking flag and the
// handlers the window calls.
//
// Threads: run() and every task run on one single-threaded event loop (the session thread's).
// The handlers (_on_text_command, _on_pause_toggle, _on_stop_command) may be called from any
// thread; they only schedule work on that loop. Blocking audio and most tools run on `workers`.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "session/async_queue.h"
#include "session/live_client.h"
#include "session/session_config.h"
#include "session/window_interface.h"

namespace ostrel {

inline constexpr std::chrono::seconds RECONNECT_DELAY{3};
inline constexpr std::chrono::seconds PAUSED_POLL{1};
inline constexpr std::chrono::milliseconds PLAYBACK_IDLE{50};
inline constexpr std::size_t OUT_QUEUE_CAPACITY = 10;

// A microphone message: one chunk of raw PCM and its MIME type.
struct MediaBlob {
  std::string data;
  std::string mime_type = "audio/pcm";
};

class OstrelLive {
 public:
  using ConfigBuilder = std::function<SessionSetup()>;

  // Installs the callbacks on the window. `build_config` gives the setup of each connection
  // (build_session_setup when empty). `ui` outlives the controller.
  explicit OstrelLive(WindowInterface& ui, ConfigBuilder build_config = {});
  ~OstrelLive();
  OstrelLive(const OstrelLive&) = delete;
  OstrelLive& operator=(const OstrelLive&) = delete;

  // The configuration's gemini_api_key, or the empty text.
  static std::string get_api_key();

  // The supervisor: connects, runs the four tasks, reconnects 3 s after any failure. Runs on
  // `loop` until the loop stops; throws only when the client cannot be created.
  boost::asio::awaitable<void> run(boost::asio::io_context& loop);

  // Window callbacks (any thread).
  void _on_text_command(std::string text);
  void _on_pause_toggle(bool paused);
  void _on_stop_command();

  // Sets the speaking flag, then the window state SPEAKING or LISTENING. Any thread.
  void set_speaking(bool speaking);
  bool is_speaking() const;
  bool paused() const { return _paused.load(); }

 private:
  boost::asio::awaitable<void> _run_connection(GeminiLiveClient& client, boost::asio::io_context& loop);
  boost::asio::awaitable<void> _send_realtime();
  boost::asio::awaitable<void> _listen_audio();
  boost::asio::awaitable<void> _receive_audio();
  boost::asio::awaitable<void> _play_audio();
  boost::asio::awaitable<void> _interrupt_audio();
  boost::asio::awaitable<void> _handle_tool_call(LiveSession& live, std::vector<FunctionCall> calls);
  void _complete_turn();

  std::shared_ptr<LiveSession> current_session() const;

  WindowInterface& ui;
  ConfigBuilder build_config_;

  mutable std::mutex handover_lock_;  // guards session and _loop for the handler threads
  std::shared_ptr<LiveSession> session;
  boost::asio::io_context* _loop = nullptr;

  std::unique_ptr<AsyncQueue<std::string>> audio_in_queue;  // playback, unbounded
  std::unique_ptr<AsyncQueue<MediaBlob>> out_queue;         // microphone, capacity 10

  mutable std::mutex _speaking_lock;
  bool _is_speaking = false;
  std::atomic<bool> _paused{false};

  boost::asio::thread_pool workers_{4};

  // Receiver state of the current connection.
  struct TurnBuffers {
    std::vector<std::string> user;
    std::vector<std::string> assistant;
    bool output_noise = false;
    std::vector<std::string> noise_samples;
  } turn_;
};

}  // namespace ostrel
