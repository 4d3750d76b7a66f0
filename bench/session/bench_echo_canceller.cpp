// The in-process echo canceller's figures on a synthetic room (tests/session/echo_room.h): how
// far it takes the answer's echo down once converged, how much of the user's voice it keeps in
// double talk, and its CPU time per second of audio (both directions fed in 10 ms frames, as
// the session would). Prints the figures; no targets are checked here.
#include <time.h>

#include <cstdio>

#include "session/echo_canceller.h"
#include "session/echo_room.h"

namespace {

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

int main() {
  using namespace ostrel;
  using namespace ostrel::test;
  constexpr std::size_t SECOND = 16000;
  const std::size_t length = 20 * SECOND;
  const auto far = speech_like(length, 38);
  const auto far_pcm = to_pcm(far);
  for (int delay_ms : {20, 60, 150}) {
    const auto echo_signal = room_echo(far, SECOND * static_cast<std::size_t>(delay_ms) / 1000);
    const auto echo = to_pcm(echo_signal);
    // Double talk from 14 s on: the voice over the echo.
    auto voice = near_voice(length);
    std::vector<double> mixed(length);
    for (std::size_t i = 0; i < length; ++i) mixed[i] = echo_signal[i] + (i >= 14 * SECOND ? voice[i] : 0.0);
    auto mic = to_pcm(mixed);
    EchoCanceller canceller;
    const double cpu_before = thread_cpu_ms();
    for (std::size_t at = 0; at + ECHO_FRAME_SAMPLES <= length; at += ECHO_FRAME_SAMPLES) {
      canceller.add_reference(far_pcm.data() + at, ECHO_FRAME_SAMPLES);
      canceller.process_capture(mic.data() + at, ECHO_FRAME_SAMPLES, delay_ms / 2);  // told low
    }
    const double cpu_ms = thread_cpu_ms() - cpu_before;
    const double reduction = power_db(echo, 8 * SECOND, 14 * SECOND) - power_db(mic, 8 * SECOND, 14 * SECOND);
    const auto voice_pcm = to_pcm(voice);
    const double voice_in = power_db(voice_pcm, 14 * SECOND, length);
    const double out_in_double_talk = power_db(mic, 14 * SECOND, length);
    std::printf(
        "echo %3d ms late: echo reduced by %5.1f dB; in double talk the output is %+5.1f dB against the voice "
        "alone; cpu %.2f ms per second of audio (%.2f %% of a core)\n",
        delay_ms, reduction, out_in_double_talk - voice_in, cpu_ms / 20.0, cpu_ms / 20.0 / 10.0);
  }
  return 0;
}
