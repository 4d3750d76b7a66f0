// Audio devices that are missing, come late, fail under way or are chosen by name, through real PortAudio on the
// ALSA file route: a missing microphone file is a machine without a microphone (PortAudio lists
// the device without input), /dev/full behind the speaker is a device whose writes fail.
// None of it may cost the connection or the typed conversation.
#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "session/audio.h"
#include "session/session_fixture.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

class AudioDeviceTest : public SessionFixture {
 protected:
  std::size_t count_audio_chunks(const FakeLiveConnection& c) const {
    std::size_t n = 0;
    for (const auto& f : c.frames()) n += f.is_audio_chunk();
    return n;
  }

  static bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return condition();
  }

  std::size_t count_logs_starting(const std::string& prefix) const {
    auto logs = window.logs();
    return static_cast<std::size_t>(
        std::count_if(logs.begin(), logs.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }

  // A typed line is sent and its answer, given as text only, reaches the log.
  void typed_turn_is_answered(FakeLiveConnection& c, const std::string& line, const std::string& answer) {
    std::size_t frames_before = c.frames().size();
    window.submit(line);
    auto turn = c.wait_for_member("clientContent", 10s, frames_before);
    ASSERT_TRUE(turn) << "the typed line did not reach the server";
    std::size_t from = window.event_count();
    c.send_output_transcription(answer);
    c.send_turn_complete();
    EXPECT_GE(window.wait_for_log("OSTREL: " + answer, 10s, from), 0);
  }

  // Points the speaker's path at `target` in one step (the device opens the path anew each time).
  void point_speaker_at(const std::filesystem::path& target) {
    std::filesystem::path next = dir / "speaker.next";
    std::filesystem::remove(next);
    std::filesystem::create_symlink(target, next);
    std::filesystem::rename(next, speaker_link);
  }

  std::filesystem::path speaker_link;
};

TEST_F(AudioDeviceTest, NoMicrophoneAtStartKeepsOneConnectionForTypingAndListensOnceOneIsPlugged) {
  std::filesystem::remove(mic);
  ::testing::internal::CaptureStdout();
  start();
  auto c = connect();
  const std::string missing = "ERR: Mikrofon bulunamadı.";
  ASSERT_GE(window.wait_for_log_prefix(missing, 10s), 0);
  typed_turn_is_answered(c, "saat kaç?", "Saat on iki.");
  // Several retries pass without a word more, a second connection or a chunk on the wire.
  std::this_thread::sleep_for(DEVICE_RETRY_INTERVAL * 2);
  EXPECT_EQ(count_logs_starting(missing), 1u);
  EXPECT_EQ(count_audio_chunks(c), 0u);

  std::size_t from = window.event_count();
  write_file(mic, tagged_microphone(40) + std::string(16000 * 2 * 20, '\0'));
  EXPECT_TRUE(wait_until([&] { return count_audio_chunks(c) > 0; }, DEVICE_RETRY_INTERVAL * 3))
      << "the plugged microphone was not used";
  EXPECT_GE(window.wait_for_log("SYS: Mikrofon bulundu. Dinliyorum...", 10s, from), 0);
  // The speaker stayed usable through the library's restarts.
  from = window.event_count();
  c.send_audio(std::string(4800, '\x05'));
  long speaking = window.wait_for_state("SPEAKING", 10s, from);
  ASSERT_GE(speaking, 0);
  EXPECT_GE(window.wait_for_state("LISTENING", 10s, speaking), 0);
  EXPECT_EQ(server.connection_count(), 1u);
  EXPECT_EQ(count_logs_starting("ERR: OSTREL baglantisi kesildi"), 0u);
  EXPECT_EQ(count_logs_starting(missing), 1u);
  stop();
  std::string console = ::testing::internal::GetCapturedStdout();
  std::size_t outage_lines = 0;
  for (std::size_t at = console.find("❌ Mikrofon"); at != std::string::npos; at = console.find("❌ Mikrofon", at + 1))
    ++outage_lines;
  EXPECT_EQ(outage_lines, 1u) << console;
}

TEST_F(AudioDeviceTest, ASpeakerThatFailsUnderWayIsReopenedWithoutLosingTheConnectionOrTheTurn) {
  speaker_link = dir / "speaker.link";
  std::filesystem::create_symlink("/dev/full", speaker_link);
  setenv("AUDIO_SPK_OUT", speaker_link.c_str(), 1);
  ::testing::internal::CaptureStderr();
  start();
  auto c = connect();
  // An answer whose audio cannot be written: it still arrives as text.
  std::size_t from = window.event_count();
  for (int i = 0; i < 20; ++i) c.send_audio(std::string(9600, '\x01'));
  c.send_output_transcription("Birinci yanıt.");
  ASSERT_GE(window.wait_for_log_prefix("ERR: Hoparlör kayboldu.", 15s, from), 0);
  c.send_turn_complete();
  EXPECT_GE(window.wait_for_log("OSTREL: Birinci yanıt.", 10s, from), 0);
  // Nothing was heard, so the window never left LISTENING or comes back to it: a stream reopened
  // on the failing device may take a piece of the answer before its write fails.
  EXPECT_TRUE(wait_until(
      [&] {
        const auto states = window.of_kind("state");
        return !states.empty() && states.back() == "LISTENING" && !live->is_speaking();
      },
      5s));

  // The device comes back: the next answer is heard, on the same connection.
  point_speaker_at(speaker);
  std::this_thread::sleep_for(DEVICE_RETRY_INTERVAL + 500ms);  // the last retry reopened it
  from = window.event_count();
  std::string second;
  for (int i = 0; i < 30; ++i) {
    std::string pcm(4800, static_cast<char>(0x10 + i));
    c.send_audio(pcm);
    second += pcm;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(window.wait_for_log("SYS: Hoparlör bulundu.", 15s, from), 0);
  long speaking = window.wait_for_state("SPEAKING", 10s, from);
  EXPECT_GE(window.wait_for_state("LISTENING", 10s, speaking), 0);
  stop();
  // Neither ALSA's nor PortAudio's own lines about the failed writes reach the terminal.
  std::string noise = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(noise.find("Expression '"), std::string::npos) << noise;
  EXPECT_EQ(noise.find("ALSA lib"), std::string::npos) << noise;
  // A stream opened on /dev/full may take the first piece of the answer with it; the rest plays.
  std::string played = read_file(speaker);
  const std::string tail = second.substr(second.size() / 2);
  EXPECT_NE(played.find(tail), std::string::npos) << "played " << played.size() << " bytes";
  EXPECT_EQ(server.connection_count(), 1u);
  EXPECT_EQ(count_logs_starting("ERR: OSTREL baglantisi kesildi"), 0u);
  EXPECT_EQ(count_logs_starting("ERR: Hoparlör"), 1u);
}

}  // namespace
}  // namespace ostrel::test

namespace ostrel::test {
namespace {

// A second capture device beside the default one, chosen by part of its name.
class ChosenDeviceTest : public AudioDeviceTest {
 protected:
  void SetUp() override {
    AudioDeviceTest::SetUp();
    saved_config_ = std::getenv("ALSA_CONFIG_PATH");
    setenv("ALSA_CONFIG_PATH", (std::string(OSTREL_TEST_SOURCE_DIR) + "/tests/audio/asound-two-mics.conf").c_str(), 1);
    headset = dir / "headset.raw";
    setenv("AUDIO_MIC_IN_HEADSET", headset.c_str(), 1);
  }
  void TearDown() override {
    stop();
    setenv("ALSA_CONFIG_PATH", saved_config_.c_str(), 1);
    unsetenv("OSTREL_AUDIO_INPUT");
    unsetenv("AUDIO_MONITOR_IN");
    // The next test sees the usual devices again. PortAudio finds them only when it starts, and
    // keeps what it found for the whole process: a microphone file already gone (removed here,
    // or with this test's folder) would leave the next tests with no input device at all.
    unsetenv("AUDIO_MIC_IN");
    request_audio_restart();
    AudioDeviceTest::TearDown();
  }
  std::string saved_config_;
  std::filesystem::path headset;
};

TEST_F(ChosenDeviceTest, TheMicrophoneChosenByNameIsTheOneHeard) {
  write_file(mic, tagged_microphone(40));
  std::string headset_audio;
  for (int i = 0; i < 16000 * 5; ++i) headset_audio += std::string("\x77\x07", 2);  // 0x0777 throughout
  write_file(headset, headset_audio);
  request_audio_restart();  // PortAudio lists the devices of the new configuration
  auto devices = list_audio_devices();
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].name, "default");  // the default first
  EXPECT_TRUE(devices[0].default_input);
  EXPECT_EQ(devices[1].name, "headset_mic");
  EXPECT_EQ(devices[2].name, "speaker_monitor");

  setenv("OSTREL_AUDIO_INPUT", "HEADSET", 1);
  start();
  auto c = connect();
  ASSERT_TRUE(wait_until([&] { return count_audio_chunks(c) >= 5; }, 10s));
  for (const auto& f : c.frames()) {
    if (f.is_audio_chunk()) {
      EXPECT_EQ(chunk_tag(f.audio_bytes()), 0x0777) << "a chunk of the default microphone";
    }
  }
}

// With no microphone left, the speaker's monitor is the only capture device: it is refused, and
// nothing it records goes on the wire.
TEST_F(ChosenDeviceTest, AMonitorOfTheSpeakerIsNeverTakenForTheMicrophone) {
  std::filesystem::remove(mic);
  std::filesystem::remove(headset);  // only the monitor has input now
  std::string monitored;
  for (int i = 0; i < 16000 * 5; ++i) monitored += std::string("\x55\x05", 2);
  std::filesystem::path monitor = dir / "monitor.raw";
  write_file(monitor, monitored);
  setenv("AUDIO_MONITOR_IN", monitor.c_str(), 1);
  request_audio_restart();
  start();
  auto c = connect();
  ASSERT_GE(window.wait_for_log_prefix("ERR: Mikrofon bulunamadı.", 10s), 0);
  std::this_thread::sleep_for(DEVICE_RETRY_INTERVAL + 500ms);  // a retry passed too
  EXPECT_EQ(count_audio_chunks(c), 0u) << "the monitor's sound went on the wire";
}

}  // namespace
}  // namespace ostrel::test
