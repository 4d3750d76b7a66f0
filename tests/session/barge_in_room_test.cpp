// Barge-in with speakers through a room: the microphone is a pipe the test fills at real time
// with what the speaker really played (read back from the ALSA file route's speaker file),
// optionally with the user's voice over it. The fake server takes loud microphone audio for
// speech and answers it with `interrupted`. Without the canceller (headphones) the echo alone
// makes the assistant interrupt itself; with speakers the canceller takes it away, and the
// user's voice still cuts the answer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include <gtest/gtest.h>

#include "session/echo_canceller.h"
#include "session/echo_room.h"
#include "session/session_fixture.h"
#include "store/app_config.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double SPEECH_RMS = 1000.0;

// The room: every 32 ms, what the speaker file gained is resampled to 16 kHz and written to the
// microphone's pipe at full level, with the user's voice added from `voice_from` on.
class Room {
 public:
  Room(std::filesystem::path speaker, std::filesystem::path microphone)
      : speaker_(std::move(speaker)), microphone_(std::move(microphone)) {
    ::mkfifo(microphone_.c_str(), 0600);
    fd_ = ::open(microphone_.c_str(), O_RDWR);  // never blocks, and keeps the pipe open
    thread_ = std::thread([this] { run(); });
  }
  ~Room() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  void speak_from_now() { voice_at_ = Clock::now(); }
  Clock::time_point voice_at() const { return voice_at_.load(); }

 private:
  // The echo of the speaker's sample n reaches the microphone as its sample m = n * 2 / 3 plus
  // a fixed delay, as in a room: the speaker's file holds every sample the device took, and the
  // first block fixes where the echo starts, 150 ms behind what the file held then (the file
  // route writes the file in bursts).
  void run() {
    std::size_t echo_from = 0;  // the speaker sample heard at microphone sample 0
    bool aligned = false;
    std::size_t written = 0;  // microphone samples so far
    std::size_t voice_sample = 0;
    const auto voice = near_voice(16000 * 30);
    auto due = Clock::now();
    while (!stop_) {
      const std::string played = read_file(speaker_);
      const std::size_t have = played.size() / 2;
      if (!aligned && have > 0) {
        echo_from = have > 3600 ? have - 3600 : 0;
        aligned = true;
      }
      std::vector<std::int16_t> block(512, 0);
      for (std::size_t k = 0; k < block.size() && aligned; ++k) {
        const std::size_t n = echo_from + (written + k) * 3 / 2;
        if (n + 1 >= have) break;  // not written yet: silence
        const auto a = static_cast<std::int16_t>(static_cast<unsigned char>(played[2 * n]) |
                                                 (static_cast<unsigned char>(played[2 * n + 1]) << 8));
        block[k] = a;
      }
      if (Clock::now() >= voice_at_.load()) {
        for (auto& s : block)
          s = static_cast<std::int16_t>(std::clamp(s + voice[voice_sample++ % voice.size()], -32768.0, 32767.0));
      }
      if (::write(fd_, block.data(), block.size() * 2) < 0) break;
      written += block.size();
      due += 32ms;
      std::this_thread::sleep_until(due);
    }
  }

  std::filesystem::path speaker_, microphone_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<Clock::time_point> voice_at_{Clock::time_point::max()};
  std::thread thread_;
};

struct RoomCase {
  const char* setting;
  bool voice;  // the user speaks a second into the answer
  bool interrupted;
};

class BargeInRoomTest : public SessionFixture, public ::testing::WithParamInterface<RoomCase> {};

TEST_P(BargeInRoomTest, TheEchoAloneNeverInterruptsWithTheCancellerAndTheVoiceDoes) {
  if (!in_process_echo_canceller_available()) GTEST_SKIP() << "this build has no echo canceller";
  const RoomCase& param = GetParam();
  save_app_config({{BARGE_IN_KEY, param.setting}});
  std::filesystem::remove(mic);
  Room room(speaker, mic);
  start();
  auto c = connect();
  std::this_thread::sleep_for(2s);  // the canceller hears the room's silence first
  // An eight-second answer, speech-like, sent at once.
  const auto answer = to_pcm(speech_like(24000 * 8, 7));
  std::string pcm(answer.size() * 2, '\0');
  std::memcpy(pcm.data(), answer.data(), pcm.size());
  for (std::size_t at = 0; at < pcm.size(); at += 12000) c.send_audio(pcm.substr(at, 12000));
  const long speaking = window.wait_for_state("SPEAKING", 5s);
  ASSERT_GE(speaking, 0);
  const auto speaking_seen = Clock::now();
  std::size_t looked = c.frames().size();
  std::optional<Clock::time_point> speech_seen;
  while (window.wait_for_state("LISTENING", 20ms, static_cast<std::size_t>(speaking)) < 0) {
    if (param.voice && Clock::now() - speaking_seen > 3s && room.voice_at() == Clock::time_point::max())
      room.speak_from_now();
    const auto frames = c.frames();
    for (; looked < frames.size(); ++looked) {
      if (!frames[looked].is_audio_chunk() || speech_seen) continue;
      if (rms(frames[looked].audio_bytes()) > SPEECH_RMS) {
        speech_seen = Clock::now();
        c.send_json({{"serverContent", {{"interrupted", true}}}});
      }
    }
    ASSERT_LT(Clock::now() - speaking_seen, 20s) << "the answer never ended";
  }
  EXPECT_EQ(speech_seen.has_value(), param.interrupted);
  if (param.voice && speech_seen) {
    EXPECT_GE(*speech_seen, room.voice_at()) << "the echo, not the voice, was taken for speech";
    EXPECT_LT(*speech_seen - room.voice_at(), 500ms) << "the voice reached the server late";
  }
}

INSTANTIATE_TEST_SUITE_P(Room, BargeInRoomTest,
                         ::testing::Values(RoomCase{"headphones", false, true}, RoomCase{"speakers", false, false},
                                           RoomCase{"speakers", true, true}),
                         [](const auto& info) {
                           return std::string(info.param.setting) + (info.param.voice ? "_voice" : "_echo_alone");
                         });

}  // namespace
}  // namespace ostrel::test
