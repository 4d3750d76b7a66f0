// The in-process echo canceller on a synthetic room: the answer's echo alone is taken down by a
// wide margin once the filter has converged, while the user's voice alone passes, and the
// resampler that makes the reference keeps a tone's level.
#include <gtest/gtest.h>

#include "session/echo_canceller.h"
#include "session/echo_room.h"

namespace ostrel::test {
namespace {

constexpr std::size_t SECOND = 16000;

// Runs the canceller over the far end and the microphone in 10 ms steps, as the session does.
std::vector<std::int16_t> cancel(const std::vector<std::int16_t>& far, std::vector<std::int16_t> mic, int delay_ms) {
  EchoCanceller canceller;
  for (std::size_t at = 0; at + ECHO_FRAME_SAMPLES <= mic.size(); at += ECHO_FRAME_SAMPLES) {
    canceller.add_reference(far.data() + at, ECHO_FRAME_SAMPLES);
    canceller.process_capture(mic.data() + at, ECHO_FRAME_SAMPLES, delay_ms);
  }
  return mic;
}

TEST(EchoCanceller, TakesTheEchoDownAndLetsTheVoiceThrough) {
  const std::size_t length = 12 * SECOND;
  const auto far = speech_like(length, 38);
  const auto far_pcm = to_pcm(far);
  // The echo alone, 60 ms late; the delay told is biased low (40 ms).
  const auto echo = to_pcm(room_echo(far, SECOND * 60 / 1000));
  const auto cleaned = cancel(far_pcm, echo, 40);
  const double reduction = power_db(echo, 8 * SECOND, length) - power_db(cleaned, 8 * SECOND, length);
  RecordProperty("echo_reduction_db", static_cast<int>(reduction));
  EXPECT_GT(reduction, 15.0) << "the echo was taken down by " << reduction << " dB only";

  // The voice alone, with a silent speaker: it passes at nearly its level.
  const auto voice = to_pcm(near_voice(length));
  const auto kept = cancel(std::vector<std::int16_t>(length, 0), voice, 40);
  EXPECT_LT(std::abs(power_db(voice, 2 * SECOND, length) - power_db(kept, 2 * SECOND, length)), 3.0);
}

TEST(EchoCanceller, TheReferenceResamplerKeepsATonesLevelAcrossCalls) {
  std::vector<std::int16_t> tone(24000);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 500 * static_cast<double>(i) / 24000));
  std::vector<std::int16_t> out;
  std::vector<std::int16_t> carry;
  // Pieces whose lengths are not multiples of three.
  for (std::size_t at = 0; at < tone.size(); at += 1001)
    resample_24k_to_16k(tone.data() + at, std::min<std::size_t>(1001, tone.size() - at), out, carry);
  ASSERT_EQ(out.size() + carry.size() * 2 / 3, 16000u);
  EXPECT_NEAR(power_db(out, 0, out.size()), power_db(tone, 0, tone.size()), 0.5);
  // The 500 Hz tone lands at 500 Hz: a sample of the output matches the tone at its time.
  for (std::size_t k = 1000; k < 1010; k += 2)
    EXPECT_NEAR(out[k], 8000 * std::sin(2 * M_PI * 500 * static_cast<double>(k) / 16000), 40) << k;
}

}  // namespace
}  // namespace ostrel::test
