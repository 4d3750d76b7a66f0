// Barge-in through the ALSA file route and the fake Live server, which (like the service) takes
// microphone audio above an energy threshold for the user's speech and answers it with
// `interrupted`. Each setting is tried with speech in the microphone during a long answer, and
// with the answer alone (a silent microphone).
#include <cmath>

#include <gtest/gtest.h>

#include "session/barge_in.h"
#include "session/echo_canceller.h"
#include "session/echo_room.h"
#include "session/session_fixture.h"
#include "store/app_config.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t SPEAKER_BYTES_PER_SECOND = RECV_SAMPLE_RATE * 2;
constexpr double SPEECH_RMS = 1000.0;  // the server's threshold for the user's voice

// 16 kHz microphone audio: `silence` seconds of silence, then a 440 Hz tone at about -16 dBFS
// for 2 s when `speech`, then silence.
std::string microphone_with_speech(double silence, bool speech) {
  std::string pcm(static_cast<std::size_t>(16000 * 2 * (silence + 20)), '\0');
  if (!speech) return pcm;
  const std::size_t from = static_cast<std::size_t>(16000 * silence);
  for (std::size_t i = 0; i < 16000 * 2; ++i) {
    const auto v = static_cast<std::int16_t>(5000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 16000));
    pcm[2 * (from + i)] = static_cast<char>(static_cast<std::uint16_t>(v) & 0xFF);
    pcm[2 * (from + i) + 1] = static_cast<char>(static_cast<std::uint16_t>(v) >> 8);
  }
  return pcm;
}

std::size_t answer_bytes_played(const std::filesystem::path& speaker) {
  const std::string played = read_file(speaker);
  return static_cast<std::size_t>(std::count(played.begin(), played.end(), '\x11'));
}

struct BargeInCase {
  const char* setting;  // the stored barge_in, nullptr for none
  bool speech;          // the user speaks during the answer
  bool sent_while_speaking;
  bool interrupted;
};

class BargeInTest : public SessionFixture, public ::testing::WithParamInterface<BargeInCase> {};

TEST_P(BargeInTest, TheSettingDecidesWhetherSpeechDuringTheAnswerInterruptsIt) {
  const BargeInCase& param = GetParam();
  if (param.setting) save_app_config({{BARGE_IN_KEY, param.setting}});
  write_file(mic, microphone_with_speech(4.5, param.speech));
  start();
  auto c = connect();
  // The reader asks the sound server whether it cancels the echo itself before the speakers
  // setting opens the microphone; the answer comes after that, and the voice 2 s into it.
  std::this_thread::sleep_for(2s);
  // A five-second answer, sent at once as the service does.
  for (int i = 0; i < 20; ++i) c.send_audio(std::string(SPEAKER_BYTES_PER_SECOND / 4, '\x11'));
  const long speaking = window.wait_for_state("SPEAKING", 5s);
  ASSERT_GE(speaking, 0);
  const auto speaking_seen = Clock::now();

  // The server's side: every chunk that comes while the answer plays, and the first loud one.
  std::size_t looked = 0;
  std::size_t sent_while_speaking = 0;
  std::optional<Clock::time_point> speech_seen;
  std::size_t played_at_speech = 0;
  while (window.wait_for_state("LISTENING", 20ms, static_cast<std::size_t>(speaking)) < 0) {
    const auto frames = c.frames();
    for (; looked < frames.size(); ++looked) {
      if (!frames[looked].is_audio_chunk()) continue;
      // Chunks read before the answer began may still be on their way for a moment.
      if (frames[looked].received > speaking_seen + 150ms) ++sent_while_speaking;
      if (!speech_seen && rms(frames[looked].audio_bytes()) > SPEECH_RMS) {
        speech_seen = Clock::now();
        played_at_speech = answer_bytes_played(speaker);
        c.send_json({{"serverContent", {{"interrupted", true}}}});
      }
    }
    ASSERT_LT(Clock::now() - frames.front().received, 30s) << "the answer never ended";
  }
  const auto listening_at = Clock::now();
  EXPECT_EQ(sent_while_speaking > 0, param.sent_while_speaking) << sent_while_speaking << " chunks";
  EXPECT_EQ(speech_seen.has_value(), param.interrupted);
  if (param.interrupted && speech_seen) {
    // Obeyed at once: the answer stopped within half a second of the speech reaching the server.
    EXPECT_LT(listening_at - *speech_seen, 500ms);
    stop();
    EXPECT_LT(answer_bytes_played(speaker) - played_at_speech, SPEAKER_BYTES_PER_SECOND / 2);
    EXPECT_LT(answer_bytes_played(speaker), SPEAKER_BYTES_PER_SECOND * 4) << "the answer played on";
  } else {
    EXPECT_GE(answer_bytes_played(speaker), SPEAKER_BYTES_PER_SECOND * 49 / 10) << "the answer was cut";
  }
}

// With speakers the microphone is open when an echo canceller runs: the sound server's, or the
// program's own where it is built in (the file route has no echo: the voice passes it).
INSTANTIATE_TEST_SUITE_P(Settings, BargeInTest,
                         ::testing::Values(BargeInCase{nullptr, true, false, false},
                                           BargeInCase{"off", true, false, false},
                                           BargeInCase{"speakers", true, in_process_echo_canceller_available(),
                                                       in_process_echo_canceller_available()},
                                           BargeInCase{"headphones", true, true, true},
                                           BargeInCase{"headphones", false, true, false}),
                         [](const auto& info) {
                           return std::string(info.param.setting ? info.param.setting : "unset") +
                                  (info.param.speech ? "_speech" : "_answer_alone");
                         });

TEST(BargeInSetting, ReadsTheStoredValueAndKnowsTheServersEchoCanceller) {
  EXPECT_EQ(parse_barge_in("headphones"), BargeIn::headphones);
  EXPECT_EQ(parse_barge_in("speakers"), BargeIn::speakers);
  for (const char* other : {"off", "", "Headphones", "on"}) EXPECT_EQ(parse_barge_in(other), BargeIn::off) << other;
  EXPECT_TRUE(is_echo_cancel_source("echo-cancel-source", "Echo-Cancel Source"));
  EXPECT_TRUE(is_echo_cancel_source("alsa_input.pci.analog-stereo.echo-cancel", ""));
  EXPECT_FALSE(is_echo_cancel_source("alsa_input.usb-Headset.mono", "USB Headset Mono"));
  EXPECT_TRUE(microphone_open_while_speaking(BargeIn::headphones, false));
  EXPECT_TRUE(microphone_open_while_speaking(BargeIn::speakers, true));
  EXPECT_FALSE(microphone_open_while_speaking(BargeIn::speakers, false));
  EXPECT_FALSE(microphone_open_while_speaking(BargeIn::off, true));
}

}  // namespace
}  // namespace ostrel::test
