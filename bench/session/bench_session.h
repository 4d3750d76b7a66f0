#pragma once
// A voice session for the session benchmarks: the fake Live server on loopback, the audio on
// the ALSA file route (a microphone file of silence, the speaker to a file or /dev/null), the
// data folders in a scratch folder of their own, and the controller run on a loop thread. The
// destructor stops the controller, joins its thread and removes the folder. The environment is
// changed for the whole process: one at a time, from the benchmark's own thread.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "fakes/live_server.h"
#include "session/ostrel_live.h"

namespace ostrel::bench {

class BenchSession {
 public:
  enum class Speaker { discard, to_file };

  // `prepare` runs once the environment points at the scratch folder, before the controller
  // starts (stored memory a benchmark needs, say).
  BenchSession(const std::string& name, WindowInterface& window, int microphone_seconds, Speaker speaker,
               const std::function<void()>& prepare = {})
      : dir_(std::filesystem::temp_directory_path() / ("ostrel-bench-" + name + "-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(dir_ / "app" / "core");
    std::ofstream(dir_ / "mic.raw", std::ios::binary) << std::string(16000 * 2 * microphone_seconds, '\0');
    setenv("ALSA_CONFIG_PATH", OSTREL_BENCH_ALSA_CONFIG, 0);
    setenv("AUDIO_MIC_IN", (dir_ / "mic.raw").c_str(), 1);
    setenv("AUDIO_SPK_OUT", speaker == Speaker::to_file ? (dir_ / "speaker.raw").c_str() : "/dev/null", 1);
    setenv("OSTREL_APP_DIR", (dir_ / "app").c_str(), 1);
    setenv("APPDATA", (dir_ / "data").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str(), 1);
    setenv("OSTREL_LIVE_URL", server.url().c_str(), 1);
    if (prepare) prepare();
    live_ = std::make_unique<OstrelLive>(window, [] { return SessionSetup{"Charon", "bench", ordered_json::array()}; });
    boost::asio::co_spawn(
        io_, live_->run(io_),
        boost::asio::bind_cancellation_slot(stop_.slot(), [this](std::exception_ptr) { finished_ = true; }));
    loop_ = std::thread([this] { io_.run(); });
  }

  ~BenchSession() {
    boost::asio::post(io_, [this] { stop_.emit(boost::asio::cancellation_type::terminal); });
    for (int i = 0; i < 200 && !finished_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!finished_) io_.stop();
    loop_.join();
    live_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  BenchSession(const BenchSession&) = delete;
  BenchSession& operator=(const BenchSession&) = delete;

  test::FakeLiveServer server;  // outlives the controller: declared before it

 private:
  std::filesystem::path dir_;
  std::unique_ptr<OstrelLive> live_;
  boost::asio::io_context io_;
  boost::asio::cancellation_signal stop_;
  std::atomic<bool> finished_{false};
  std::thread loop_;
};

}  // namespace ostrel::bench
