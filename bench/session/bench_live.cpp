// Costs of the Live session's hot paths: one microphone chunk into its frame, one server audio
// message out of its frame, and the latency the client adds between a server audio frame
// arriving and its samples reaching the player (the real controller, the fake Live server on
// loopback, PortAudio on the ALSA file route). Targets: < 20 us, < 50 us, < 2 ms at p95.
// The same latency right after a turn ends, with 0, 10,000 and 100,000 stored exchanges: the
// turn's record is written meanwhile and must not hold the audio paths (target: < 5 ms).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_session.h"
#include "fakes/live_server.h"
#include "session/live_protocol.h"
#include "session/ostrel_live.h"
#include "store/memory_manager.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Times the audio codec functions alone, then a running session end to end against a loopback
// server. Both latency benchmarks prepare a private folder and environment variables first, then
// build the server, window and controller, and run the controller's coroutine on a second thread.
// The benchmark thread sends audio and blocks on TimingWindow, whose mutex-guarded flags carry the
// session's state reports back to it. An iteration waits for the previous speech to end before
// sending, so that a new speaking report can be told from an old one. Shutdown cancels the
// coroutine, joins the thread and only then destroys the controller.
std::string sample_pcm(std::size_t bytes) {
  std::string pcm(bytes, '\0');
  // 131 is odd, so the pattern passes through all 256 byte values before repeating: 17, 148, 23
  // (279 & 0xFF) and so on.
  for (std::size_t i = 0; i < bytes; ++i) pcm[i] = static_cast<char>((i * 131 + 17) & 0xFF);
  return pcm;
}

void BM_EncodeMicrophoneChunk(benchmark::State& state) {
  const std::string chunk = sample_pcm(2048);
  for (auto _ : state) {
    // The string is created and destroyed inside the loop, so its allocation and release are part
    // of the measured cost.
    std::string frame = ostrel::build_audio_chunk_frame(chunk);
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_EncodeMicrophoneChunk)->Unit(benchmark::kMicrosecond);

void BM_DecodeServerAudioMessage(benchmark::State& state) {
  // Built once outside the loop, which keeps the encoding out of the measured time. 11520 is
  // divisible by 3, so the payload is 15360 base64 characters without padding.
  const std::string frame =
      R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"mimeType":"audio/pcm;rate=24000","data":")" +
      ostrel::base64_encode(sample_pcm(11520)) + R"("}}]}}})";
  for (auto _ : state) {
    ostrel::ServerMessage message = ostrel::parse_server_message(frame);
    benchmark::DoNotOptimize(message);
  }
  state.counters["audio_bytes"] = 11520;
}
BENCHMARK(BM_DecodeServerAudioMessage)->Unit(benchmark::kMicrosecond);

// A window that notes when the player reports the assistant speaking.
class TimingWindow : public ostrel::WindowInterface {
 public:
  void write_log(const std::string&) override {}
  // States other than speaking and listening leave the flags alone; the waiters still wake, but
  // recheck their condition and sleep on.
  void set_state(ostrel::SessionState state) override {
    using ostrel::SessionState;
    std::lock_guard guard(lock_);
    // Stamped under the lock, so a waiter sees the flag and its time together. A repeated speaking
    // report moves the stamp forward.
    if (state == SessionState::speaking) speaking_at_ = Clock::now(), speaking_ = true;
    if (state == SessionState::listening) speaking_ = false;
    // A latch: the first listening report sets it and nothing clears it.
    if (state == SessionState::listening && !ready_) ready_ = true;
    changed_.notify_all();
  }
  void write_debug(const std::string&, const std::string&) override {}
  void mark_user_activity(bool) override {}
  void focus_panel(const std::string&, int) override {}
  void play_success_sfx() override {}
  bool muted() const override { return true; }  // the microphone stays out of the way
  void wait_for_api_key() override {}
  void install_callbacks(ostrel::WindowCallbacks) override {}

  bool wait_ready() {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, 15s, [&] { return ready_; });
  }
  // Returns at once if nothing has been spoken yet, and false if speech is still going on after 5
  // seconds.
  bool wait_idle() {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, 5s, [&] { return !speaking_; });
  }
  // The caller passes its send time as the bound, so a stamp left by an earlier frame is not taken
  // for the new one. Empty after 5 seconds without a match.
  std::optional<Clock::time_point> wait_speaking(Clock::time_point after) {
    std::unique_lock guard(lock_);
    if (!changed_.wait_for(guard, 5s, [&] { return speaking_ && speaking_at_ >= after; })) return std::nullopt;
    return speaking_at_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool speaking_ = false;
  Clock::time_point speaking_at_{};
};

// The median, 95th percentile and largest of the measured latencies, as the benchmark's counters.
void report_latencies(benchmark::State& state, std::vector<double>& latencies_us) {
  // A run that failed in its first iteration has no samples, and back() needs at least one.
  if (latencies_us.empty()) return;
  std::sort(latencies_us.begin(), latencies_us.end());
  auto at = [&](double q) {
    // With 200 samples, q = 0.95 gives index 190; with 20 it gives 19, the last, so p95 equals the
    // maximum there. The clamp keeps q = 1 in range.
    return latencies_us[std::min(latencies_us.size() - 1, std::size_t(q * latencies_us.size()))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p95_us"] = at(0.95);
  state.counters["max_us"] = latencies_us.back();
}

void BM_ServerAudioToPlayerLatency(benchmark::State& state) {
  TimingWindow window;
  ostrel::bench::BenchSession bench("live", window, 30, ostrel::bench::BenchSession::Speaker::to_file);

  auto connection = bench.server.wait_for_connection(0);
  if (!connection || !window.wait_ready()) {
    state.SkipWithError("the session did not connect");
  } else {
    const std::string pcm = sample_pcm(11520);
    std::vector<double> latencies_us;
    for (auto _ : state) {
      window.wait_idle();
      std::this_thread::sleep_for(60ms);  // past the player's 50 ms idle rule
      auto sent = Clock::now();
      connection->send_audio(pcm);
      auto reached = window.wait_speaking(sent);
      if (!reached) {
        state.SkipWithError("audio never reached the player");
        break;
      }
      double us = std::chrono::duration<double, std::micro>(*reached - sent).count();
      latencies_us.push_back(us);
      state.SetIterationTime(us / 1e6);
    }
    report_latencies(state, latencies_us);
  }
}
BENCHMARK(BM_ServerAudioToPlayerLatency)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

// Stores `count` exchanges in the memory file of the current OSTREL_APP_DIR.
void store_exchanges(std::int64_t count) {
  if (count == 0) return;
  ostrel::ordered_json conversations = ostrel::ordered_json::object();
  for (std::int64_t i = 0; i < count; ++i) {
    char stamp[40];
    // Zero padding keeps the keys distinct and in text order up to 999,999: record 42 ends in
    // ".000042".
    std::snprintf(stamp, sizeof stamp, "2025-01-01T00:00:00.%06lld", static_cast<long long>(i));
    ostrel::ordered_json record = {{"user", "saat kaç acaba " + std::to_string(i)},
                                   {"assistant", "Saat on iki, iyi günler dilerim."},
                                   {"time", stamp}};
    conversations[stamp] = {{"value", std::move(record)}};
  }
  // One merge for the whole batch, instead of one file update per exchange.
  ostrel::update_memory({{"conversations", std::move(conversations)}});
}

void BM_TurnEndAudioStall(benchmark::State& state) {
  TimingWindow window;
  ostrel::bench::BenchSession bench("turn", window, 30, ostrel::bench::BenchSession::Speaker::to_file,
                                    [&] { store_exchanges(state.range(0)); });

  auto connection = bench.server.wait_for_connection(0);
  if (!connection || !window.wait_ready()) {
    state.SkipWithError("the session did not connect");
  } else {
    const std::string pcm = sample_pcm(4800);
    std::vector<double> latencies_us;
    int turn = 0;
    for (auto _ : state) {
      window.wait_idle();
      std::this_thread::sleep_for(60ms);
      connection->send_output_transcription("Cevap numarası " + std::to_string(++turn));
      connection->send_turn_complete();  // the record of this turn is written now
      auto sent = Clock::now();
      connection->send_audio(pcm);
      auto reached = window.wait_speaking(sent);
      if (!reached) {
        state.SkipWithError("audio never reached the player");
        break;
      }
      double us = std::chrono::duration<double, std::micro>(*reached - sent).count();
      latencies_us.push_back(us);
      state.SetIterationTime(us / 1e6);
    }
    report_latencies(state, latencies_us);
  }
}
BENCHMARK(BM_TurnEndAudioStall)
    ->Arg(0)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
