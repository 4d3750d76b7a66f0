// The speaker fed from its callback: answer audio that arrives with the network's jitter plays
// without a gap, and the ring between the session and the callback keeps every sample in order
// across its wrap and drops exactly what a discard asked for.
#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "session/audio_ring.h"
#include "session/session_fixture.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(SampleRing, KeepsOrderAcrossTheWrapAndADiscardDropsOnlyWhatWasPushedBeforeIt) {
  SampleRing ring(8);
  std::int16_t out[8] = {};
  std::int16_t next = 1;
  std::int16_t expected = 1;
  // Uneven pushes and pops walk the indices round the ring several times.
  for (int round = 0; round < 20; ++round) {
    std::int16_t in[5];
    for (auto& v : in) v = next++;
    const std::size_t pushed = ring.push(in, 5);
    next = static_cast<std::int16_t>(next - (5 - pushed));  // what did not fit comes again
    const std::size_t popped = ring.pop(out, 3);
    for (std::size_t i = 0; i < popped; ++i) ASSERT_EQ(out[i], expected++) << "round " << round;
  }
  while (const std::size_t popped = ring.pop(out, 3)) {
    for (std::size_t i = 0; i < popped; ++i) ASSERT_EQ(out[i], expected++);
  }
  EXPECT_EQ(expected, next);
  // A discard drops what waits, not what comes after it.
  const std::int16_t before[3] = {100, 101, 102};
  ring.push(before, 3);
  ring.discard_all();
  EXPECT_EQ(ring.available(), 0u);
  const std::int16_t after[2] = {200, 201};
  ASSERT_EQ(ring.push(after, 2), 2u);
  bool discarded = false;
  ASSERT_EQ(ring.pop(out, 8, &discarded), 2u);
  EXPECT_TRUE(discarded);
  EXPECT_EQ(out[0], 200);
  EXPECT_EQ(out[1], 201);
  // pop_exact takes a whole chunk or nothing.
  ring.push(before, 3);
  EXPECT_FALSE(ring.pop_exact(out, 4));
  EXPECT_TRUE(ring.pop_exact(out, 3));
  EXPECT_EQ(out[2], 102);
}

using PlaybackTest = SessionFixture;

// Pieces of 40 ms each due at real time, each sent up to 60 ms late (a fixed seed): the
// prebuffer absorbs it, the answer is heard whole and contiguous, and no gap is reported.
TEST_F(PlaybackTest, AnswerSentWithJitterPlaysWithoutAGap) {
  start();
  auto c = connect();
  std::mt19937 random(38);
  std::uniform_int_distribution<int> late_ms(0, 60);
  constexpr int PIECES = 40;
  constexpr std::size_t PIECE_BYTES = RECV_SAMPLE_RATE * 2 * 40 / 1000;
  std::string answer;
  const auto begin = Clock::now();
  for (int k = 0; k < PIECES; ++k) {
    std::string piece(PIECE_BYTES, '\0');
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(1 + (k * 7 + i) % 250);
    std::this_thread::sleep_until(begin + k * 40ms + std::chrono::milliseconds(late_ms(random)));
    ASSERT_TRUE(c.send_audio(piece));
    answer += piece;
  }
  long speaking = window.wait_for_state("SPEAKING", 5s);
  ASSERT_GE(speaking, 0);
  ASSERT_GE(window.wait_for_state("LISTENING", 10s, speaking), 0);
  settle_loop();
  for (const auto& e : window.events()) EXPECT_FALSE(e.kind == "debug" && e.text.rfind("Yanıt sesi", 0) == 0) << e.text;
  stop();
  const std::string played = read_file(speaker);
  EXPECT_NE(played.find(answer), std::string::npos) << "the answer was broken up or cut";
}

}  // namespace
}  // namespace ostrel::test
