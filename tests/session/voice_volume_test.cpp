// The assistant's voice level: the answer reaches the speaker scaled by the window's level,
// read at each chunk, so a change is heard at once without a reconnection.
#include <cstdint>

#include <gtest/gtest.h>

#include "session/audio.h"
#include "session/session_fixture.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

std::string samples(std::initializer_list<int> values, std::size_t repeat) {
  std::string pcm;
  for (std::size_t r = 0; r < repeat; ++r) {
    for (int v : values) {
      const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
      pcm.push_back(static_cast<char>(bits & 0xFF));
      pcm.push_back(static_cast<char>(bits >> 8));
    }
  }
  return pcm;
}

TEST(ScalePcm, RoundsToTheNearestSampleAndKeepsTheExtremesInRange) {
  struct Case {
    double gain;
    std::initializer_list<int> in, out;
  };
  const Case cases[] = {
      {1.0, {32767, -32768, 3}, {32767, -32768, 3}},
      {0.5, {32767, -32768, 3, -3, 1}, {16384, -16384, 2, -1, 1}},
      {0.0, {32767, -32768, 5}, {0, 0, 0}},
      {-1.0, {1000}, {0}},  // below zero is silence, never an inverted wave
  };
  for (const auto& c : cases) {
    std::string pcm = samples(c.in, 1);
    scale_pcm(pcm, c.gain);
    EXPECT_EQ(pcm, samples(c.out, 1)) << "gain " << c.gain;
  }
}

using VoiceVolumeTest = SessionFixture;

TEST_F(VoiceVolumeTest, TheAnswerIsPlayedAtTheWindowsVoiceLevel) {
  window.set_voice_volume(0.5);
  start();
  auto c = connect();
  const std::string answer = samples({1000, -1000, 20000, -20000}, 2400);
  std::size_t from = window.event_count();
  c.send_audio(answer);
  long speaking = window.wait_for_state("SPEAKING", 10s, from);
  ASSERT_GE(speaking, 0);
  ASSERT_GE(window.wait_for_state("LISTENING", 10s, speaking), 0);
  stop();
  std::string played = read_file(speaker);
  const std::string halved = samples({500, -500, 10000, -10000}, 2400);
  EXPECT_NE(played.find(halved), std::string::npos) << "played " << played.size() << " bytes";
}

}  // namespace
}  // namespace ostrel::test
