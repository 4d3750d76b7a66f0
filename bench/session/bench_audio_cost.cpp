// What the audio paths cost the process: CPU time and context switches per minute of received
// answer audio (180 ms frames at real time), of sent microphone audio, and idle, with the real
// controller, the fake Live server on loopback (in this process: its share is included) and
// PortAudio on the ALSA file route. Prints one line per phase; no targets are checked here.
// Context switches stand in for system calls, which a process cannot count on itself; run it
// under `strace -f -c` for those.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bench_session.h"
#include "fakes/live_server.h"
#include "session/ostrel_live.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class QuietWindow : public ostrel::WindowInterface {
 public:
  void write_log(const std::string&) override {}
  void set_state(ostrel::SessionState state) override {
    if (state == ostrel::SessionState::listening) ready = true;
  }
  void write_debug(const std::string&, const std::string&) override {}
  void mark_user_activity(bool) override {}
  void focus_panel(const std::string&, int) override {}
  void play_success_sfx() override {}
  bool muted() const override { return mute.load(); }
  void wait_for_api_key() override {}
  void install_callbacks(ostrel::WindowCallbacks) override {}
  std::atomic<bool> ready{false};
  std::atomic<bool> mute{true};
};

struct Usage {
  double cpu_ms = 0;
  long switches = 0;
};

Usage usage_now() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return {ms(u.ru_utime) + ms(u.ru_stime), u.ru_nvcsw + u.ru_nivcsw};
}

void report(const char* phase, Usage before, Usage after, std::chrono::duration<double> span) {
  const double per_minute = 60.0 / span.count();
  std::printf("%-28s cpu %7.1f ms/min  (%.2f %% of a core)  context switches %8.0f /min\n", phase,
              (after.cpu_ms - before.cpu_ms) * per_minute, (after.cpu_ms - before.cpu_ms) / (span.count() * 10.0),
              (after.switches - before.switches) * per_minute);
}

}  // namespace

int main() {
  const auto phase_length =
      std::chrono::seconds(std::getenv("BENCH_SECONDS") ? std::atoi(std::getenv("BENCH_SECONDS")) : 5);
  QuietWindow window;
  ostrel::bench::BenchSession bench("audio", window, 120, ostrel::bench::BenchSession::Speaker::discard);

  int status = 0;
  auto connection = bench.server.wait_for_connection(0);
  for (int i = 0; i < 300 && !window.ready; ++i) std::this_thread::sleep_for(50ms);
  if (!connection || !window.ready) {
    std::fprintf(stderr, "the session did not connect\n");
    status = 1;
  } else {
    std::this_thread::sleep_for(500ms);  // the start's own work is not counted
    Usage before = usage_now();
    auto started = Clock::now();
    std::this_thread::sleep_for(phase_length);
    report("idle (microphone muted)", before, usage_now(), Clock::now() - started);

    // An answer as the service sends it: 180 ms of 24 kHz audio a frame, at real time.
    const std::string frame(24000 * 2 * 180 / 1000, '\x01');
    before = usage_now();
    started = Clock::now();
    for (auto due = started; Clock::now() - started < phase_length; due += 180ms) {
      connection->send_audio(frame);
      std::this_thread::sleep_until(due + 180ms);
    }
    std::this_thread::sleep_for(300ms);
    report("received audio", before, usage_now(), Clock::now() - started);

    window.mute = false;
    std::this_thread::sleep_for(1500ms);  // past the echo tail and the reader's start-up burst
    before = usage_now();
    started = Clock::now();
    std::this_thread::sleep_for(phase_length);
    report("sent microphone audio", before, usage_now(), Clock::now() - started);
  }

  return status;
}
