// The microphone after an answer: it stays shut for the echo tail after the device played the
// last sample, past the state's return to LISTENING, then sends again.
#include <gtest/gtest.h>

#include "session/session_fixture.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using MicrophoneGateTest = SessionFixture;

std::size_t chunks_received_between(const FakeLiveConnection& c, Clock::time_point from, Clock::time_point to) {
  std::size_t n = 0;
  for (const auto& f : c.frames()) n += f.is_audio_chunk() && f.received >= from && f.received < to;
  return n;
}

TEST_F(MicrophoneGateTest, StaysShutForTheEchoTailAfterTheAnswerPlayedOut) {
  write_file(mic, tagged_microphone(400));
  start();
  auto c = connect();
  std::size_t from = window.event_count();
  c.send_audio(std::string(24000 * 2 / 5, '\x07'));  // 0.4 s
  long speaking = window.wait_for_state("SPEAKING", 10s, from);
  ASSERT_GE(speaking, 0);
  ASSERT_GE(window.wait_for_state("LISTENING", 10s, speaking), 0);
  const auto listening_seen = Clock::now();
  // The gate opens ECHO_TAIL - PLAYBACK_IDLE after LISTENING; the test saw LISTENING a little late.
  const auto tail_left = ECHO_TAIL - PLAYBACK_IDLE - 100ms;
  std::this_thread::sleep_until(listening_seen + ECHO_TAIL + 500ms);
  EXPECT_EQ(chunks_received_between(c, listening_seen, listening_seen + tail_left), 0u);
  EXPECT_GT(chunks_received_between(c, listening_seen + tail_left, Clock::now()), 0u)
      << "the microphone did not open again";
}

}  // namespace
}  // namespace ostrel::test
