#pragma once
// A running session controller against the fake Live server, with the microphone and speaker
// on files through the ALSA file route, in temporary folders of its own.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "fakes/live_server.h"
#include "session/ostrel_live.h"
#include "session/recording_window.h"

namespace ostrel::test {

using namespace std::chrono_literals;

inline std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-session-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  return made;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// 16 kHz microphone audio in which every 1024-sample chunk k holds the sample value k + 1.
inline std::string tagged_microphone(int chunks) {
  std::string pcm;
  pcm.reserve(static_cast<std::size_t>(chunks) * 2048);
  for (int k = 0; k < chunks; ++k) {
    for (int s = 0; s < 1024; ++s) {
      auto v = static_cast<std::uint16_t>(k + 1);
      pcm.push_back(static_cast<char>(v & 0xFF));
      pcm.push_back(static_cast<char>(v >> 8));
    }
  }
  return pcm;
}

// The chunk tag of a microphone chunk made by tagged_microphone (0 for silence).
inline int chunk_tag(const std::string& chunk) {
  if (chunk.size() < 2) return 0;
  return static_cast<unsigned char>(chunk[0]) | (static_cast<unsigned char>(chunk[1]) << 8);
}

class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = make_temp_dir();
    setenv("OSTREL_LIVE_URL", server.url().c_str(), 1);
    setenv("OSTREL_APP_DIR", (dir / "app").c_str(), 1);
    setenv("APPDATA", (dir / "appdata").c_str(), 1);
    std::filesystem::create_directories(dir / "app" / "core");
    // No Secret Service: the stores fall back to their files and never touch a real keyring.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
    mic = dir / "mic.raw";
    speaker = dir / "speaker.raw";
    setenv("AUDIO_MIC_IN", mic.c_str(), 1);
    setenv("AUDIO_SPK_OUT", speaker.c_str(), 1);
    write_file(mic, std::string(16000 * 2 * 20, '\0'));
  }

  void TearDown() override {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  // Builds the controller on the window and runs its supervisor on a session thread.
  void start(OstrelLive::ConfigBuilder builder = {}) {
    if (!builder) {
      builder = [this] {
        int n = ++setups_built;
        return SessionSetup{"Charon", "talimat " + std::to_string(n), ordered_json::array()};
      };
    }
    if (!live) live = std::make_unique<OstrelLive>(window, std::move(builder));
    live->set_reconnect_timing(timing);
    io = std::make_unique<boost::asio::io_context>();
    boost::asio::co_spawn(
        *io, live->run(*io),
        boost::asio::bind_cancellation_slot(stop_signal.slot(), [this](std::exception_ptr) { finished = true; }));
    session_thread = std::thread([this] { io->run(); });
  }

  // Cancels the supervisor (the tasks end, the connection closes) and waits for it.
  void stop() {
    window.join_callbacks();
    if (!io) return;
    boost::asio::post(*io, [this] { stop_signal.emit(boost::asio::cancellation_type::terminal); });
    for (int i = 0; i < 200 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!finished) {
      ADD_FAILURE() << "the supervisor did not end after cancellation";
      io->stop();
    }
    session_thread.join();
    live.reset();
    io.reset();
  }

  // Returns once the session loop ran every handler that was ready when it was called, and
  // those these made ready at once: what the session had set out to do on its loop is done.
  // Timers and work on the worker threads may still be pending.
  void settle_loop() {
    for (int round = 0; round < 2; ++round) {
      auto reached = std::make_shared<std::promise<void>>();
      boost::asio::post(*io, [reached] { reached->set_value(); });
      if (reached->get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        throw std::runtime_error("the session loop did not run a posted handler");
    }
  }

  // The default script answers setupComplete; the test drives the connection from here.
  FakeLiveConnection connect(std::size_t index = 0) {
    auto connection = server.wait_for_connection(index, std::chrono::seconds(15));
    if (!connection) throw std::runtime_error("no connection " + std::to_string(index));
    if (window.wait_for_log("SYS: OSTREL hazır. Dinliyorum...", std::chrono::seconds(15), ready_from) < 0)
      throw std::runtime_error("the session did not become ready");
    ready_from = window.event_count();
    return *connection;
  }

  std::filesystem::path dir, mic, speaker;
  FakeLiveServer server;
  RecordingWindow window;
  std::unique_ptr<OstrelLive> live;
  std::unique_ptr<boost::asio::io_context> io;
  boost::asio::cancellation_signal stop_signal;
  std::thread session_thread;
  std::atomic<bool> finished{false};
  std::atomic<int> setups_built{0};
  std::size_t ready_from = 0;
  // The supervisor's waits, short so that a reconnection takes a moment (start() applies them).
  ReconnectTiming timing{300ms, 6000ms, 50ms, 50ms};
};

}  // namespace ostrel::test
