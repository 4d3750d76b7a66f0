// The session's audio through a real sound server the test starts (PulseAudio with virtual
// devices, reached by PortAudio through ALSA's PulseAudio plug-in): the devices chosen by name,
// a microphone or a speaker that goes and comes, the last microphone gone while the speakers
// play, a server that starts after the program. None of it may cost the connection.
// The sources tell themselves apart by their sound: a null source records exact silence, a
// sine source a tone, and the speakers' monitor the noise a player writes to them.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "fakes/private_sound_server.h"
#include "session/audio.h"
#include "session/audio_routing.h"
#include "session/session_fixture.h"
#include "store/app_config.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

const std::string SPEAKERS =
    "load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers";
const std::string HEADPHONES =
    "load-module module-null-sink sink_name=headphones sink_properties=device.description=Headphones";
const std::string SILENT_MIC = "load-module module-null-source source_name=builtin_mic description=Built-in_Mic";
const std::string TONE_MIC = "load-module module-sine-source source_name=headset_mic frequency=440";

int loudest_sample(const std::string& pcm) {
  int loudest = 0;
  for (std::size_t at = 0; at + 1 < pcm.size(); at += 2) {
    const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(
        static_cast<unsigned char>(pcm[at]) | (static_cast<unsigned char>(pcm[at + 1]) << 8)));
    loudest = std::max(loudest, std::abs(static_cast<int>(sample)));
  }
  return loudest;
}

class SoundServerSessionTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    if (!PrivateSoundServer::installed()) GTEST_SKIP() << "pulseaudio is not installed";
    sound = std::make_unique<PrivateSoundServer>(dir / "pulse");
    saved_alsa_config_ = std::getenv("ALSA_CONFIG_PATH") ? std::getenv("ALSA_CONFIG_PATH") : "";
    saved_pulse_server_ = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
    setenv("ALSA_CONFIG_PATH", (std::string(OSTREL_TEST_SOURCE_DIR) + "/tests/audio/asound-pulse.conf").c_str(), 1);
    setenv("PULSE_SERVER", sound->address().c_str(), 1);
  }

  void TearDown() override {
    stop();
    if (sound) sound->stop();
    for (pid_t player : players_) {
      ::kill(player, SIGKILL);
      ::waitpid(player, nullptr, 0);
    }
    if (!saved_alsa_config_.empty()) setenv("ALSA_CONFIG_PATH", saved_alsa_config_.c_str(), 1);
    if (saved_pulse_server_.empty()) {
      unsetenv("PULSE_SERVER");
    } else {
      setenv("PULSE_SERVER", saved_pulse_server_.c_str(), 1);
    }
    unsetenv("OSTREL_AUDIO_INPUT");
    unsetenv("OSTREL_AUDIO_OUTPUT");
    request_audio_restart();  // the next test sees the usual devices again
    SessionFixture::TearDown();
  }

  // Plays noise into a sink for as long as the test runs.
  void play_noise_into(const std::string& sink) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int noise = ::open("/dev/urandom", O_RDONLY);
      ::dup2(noise, 0);
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
      ::execlp("pacat", "pacat", "--playback", "--raw", "--format=s16le", "--rate=16000", "--channels=1",
               ("--device=" + sink).c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    players_.push_back(pid);
  }

  // Starts the server and lets PortAudio see its devices (it lists them only when it starts).
  void start_sound(const std::vector<std::string>& script_lines) {
    sound->start(script_lines);
    request_audio_restart();
  }

  static std::vector<std::string> audio_chunks(const FakeLiveConnection& c, std::size_t from_frame = 0) {
    std::vector<std::string> chunks;
    const auto frames = c.frames();
    for (std::size_t i = from_frame; i < frames.size(); ++i)
      if (frames[i].is_audio_chunk()) chunks.push_back(frames[i].audio_bytes());
    return chunks;
  }

  static bool is_loud(const std::string& chunk) { return loudest_sample(chunk) > 200; }

  // Waits until `count` chunks after `from_frame` passed `wanted` (loud or silent) in a row.
  static bool wait_for_chunks(const FakeLiveConnection& c, std::size_t from_frame, bool loud, int count,
                              std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto chunks = audio_chunks(c, from_frame);
      int run = 0;
      for (const auto& chunk : chunks) run = is_loud(chunk) == loud ? run + 1 : 0;
      if (run >= count) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // The server's index of a device ("sources" or "sinks") by its name.
  int index_of(const std::string& kind, const std::string& name) const {
    std::istringstream lines(sound->pactl({"list", "short", kind}));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string index, device;
      fields >> index >> device;
      if (device == name) return std::stoi(index);
    }
    return -1;
  }

  // Whether the program's one stream of the kind ("source-outputs", "sink-inputs") is named for
  // the program and sits on the device.
  bool own_stream_on(const std::string& kind, const std::string& device) const {
    const auto entries = sound->entries(kind, "application.name = \"OSTREL\"");
    if (entries.size() != 1) return false;
    const std::string field = kind == "sink-inputs" ? "Sink: " : "Source: ";
    const int index = index_of(kind == "sink-inputs" ? "sinks" : "sources", device);
    return entries[0].find(field + std::to_string(index) + "\n") != std::string::npos;
  }

  // The server's number of the program's one stream of the kind ("Source Output #7": 7), -1
  // when there is not exactly one: a stream opened again gets a new number.
  int own_stream_number(const std::string& kind) const {
    const auto entries = sound->entries(kind, "application.name = \"OSTREL\"");
    if (entries.size() != 1) return -1;
    const auto hash = entries[0].find('#');
    return hash == std::string::npos ? -1 : std::stoi(entries[0].substr(hash + 1));
  }

  bool wait_for_own_stream_on(const std::string& kind, const std::string& device, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (own_stream_on(kind, device)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::size_t logs_starting(const std::string& prefix) const {
    const auto logs = window.logs();
    return static_cast<std::size_t>(
        std::count_if(logs.begin(), logs.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }

  std::unique_ptr<PrivateSoundServer> sound;
  std::string saved_alsa_config_;
  std::string saved_pulse_server_;
  std::vector<pid_t> players_;
};

TEST_F(SoundServerSessionTest, TheDevicesChosenByNameAreUsedAndKeptAcrossARestartAndTheEnvironmentWins) {
  start_sound(
      {SPEAKERS, HEADPHONES, SILENT_MIC, TONE_MIC, "set-default-source builtin_mic", "set-default-sink speakers"});
  // Chosen in the settings: the input by its server name, the output by its description.
  save_app_config({{AUDIO_INPUT_KEY, "headset_mic"}, {AUDIO_OUTPUT_KEY, "headphones"}});
  for (std::size_t session = 0; session < 2; ++session) {
    start();
    auto c = connect(session);
    EXPECT_TRUE(wait_for_chunks(c, 0, true, 5, 15s)) << "session " << session << ": the headset's tone was not sent";
    EXPECT_TRUE(wait_for_own_stream_on("source-outputs", "headset_mic", 10s))
        << sound->pactl({"list", "source-outputs"});
    EXPECT_TRUE(wait_for_own_stream_on("sink-inputs", "headphones", 10s)) << sound->pactl({"list", "sink-inputs"});
    stop();
  }
  // A device named in the environment wins over the settings.
  setenv("OSTREL_AUDIO_INPUT", "built-in", 1);
  start();
  auto c = connect(2);
  EXPECT_TRUE(wait_for_chunks(c, 0, false, 5, 15s)) << "the built-in microphone's silence was not sent";
  EXPECT_TRUE(wait_for_own_stream_on("source-outputs", "builtin_mic", 10s));
  EXPECT_EQ(server.connection_count(), 3u);
}

TEST_F(SoundServerSessionTest, AChoiceMadeDuringTheSessionMovesBothStreamsOnTheSameConnection) {
  start_sound(
      {SPEAKERS, HEADPHONES, SILENT_MIC, TONE_MIC, "set-default-source builtin_mic", "set-default-sink speakers"});
  live = std::make_unique<OstrelLive>(window, [] { return SessionSetup{"Charon", "x", ordered_json::array()}; });
  live->set_health_period(100ms);
  start();
  auto c = connect();
  ASSERT_TRUE(wait_for_chunks(c, 0, false, 3, 15s));
  ASSERT_TRUE(wait_for_own_stream_on("sink-inputs", "speakers", 10s));
  // The health card names the server's devices in use (their descriptions begin so), not
  // PortAudio's way to the server.
  const auto devices_named = [this](const std::string& microphone, const std::string& speaker) {
    return window.wait_for_health(
        [&](const HealthReport& r) { return r.microphone.starts_with(microphone) && r.speaker.starts_with(speaker); },
        10s, window.health_count());
  };
  EXPECT_TRUE(devices_named("Built-in_Mic", "Speakers"));

  const std::size_t from = c.frames().size();
  save_app_config({{AUDIO_INPUT_KEY, "Sine source"}, {AUDIO_OUTPUT_KEY, "Headphones"}});
  audio_choice_changed();
  EXPECT_TRUE(wait_for_chunks(c, from, true, 5, 10s)) << "the newly chosen microphone was not heard";
  EXPECT_TRUE(wait_for_own_stream_on("source-outputs", "headset_mic", 10s));
  EXPECT_TRUE(wait_for_own_stream_on("sink-inputs", "headphones", 10s));
  EXPECT_TRUE(devices_named("Sine source", "Headphones"));
  // An answer plays on the new speaker, and the conversation went on throughout.
  const std::size_t events = window.event_count();
  c.send_audio(std::string(9600, '\x07'));
  const long speaking = window.wait_for_state("SPEAKING", 10s, events);
  ASSERT_GE(speaking, 0);
  EXPECT_GE(window.wait_for_state("LISTENING", 10s, speaking), 0);
  EXPECT_EQ(server.connection_count(), 1u);
  EXPECT_EQ(logs_starting("ERR:"), 0u);
}

// The headset chosen, unplugged in the middle of the session and plugged back: meanwhile the
// server's other devices carry the conversation, and afterwards the headset does again.
TEST_F(SoundServerSessionTest, AChosenHeadsetUnpluggedAndPluggedBackIsUsedAgainOnTheSameConnection) {
  start_sound({SPEAKERS, SILENT_MIC, "set-default-source builtin_mic", "set-default-sink speakers"});
  const auto plug_headset = [&] {
    return std::pair{sound->load_module(TONE_MIC.substr(std::string("load-module ").size())),
                     sound->load_module(HEADPHONES.substr(std::string("load-module ").size()))};
  };
  auto [microphone, headphones] = plug_headset();
  save_app_config({{AUDIO_INPUT_KEY, "headset_mic"}, {AUDIO_OUTPUT_KEY, "headphones"}});
  start();
  auto c = connect();
  ASSERT_TRUE(wait_for_chunks(c, 0, true, 3, 15s));
  ASSERT_TRUE(wait_for_own_stream_on("sink-inputs", "headphones", 10s));

  std::size_t from = c.frames().size();
  sound->unload_module(microphone);
  sound->unload_module(headphones);
  EXPECT_TRUE(wait_for_chunks(c, from, false, 3, 10s)) << "the built-in microphone did not take over";
  EXPECT_TRUE(wait_for_own_stream_on("sink-inputs", "speakers", 10s));

  from = c.frames().size();
  std::tie(microphone, headphones) = plug_headset();
  EXPECT_TRUE(wait_for_chunks(c, from, true, 5, 10s)) << "the headset's microphone was not taken back";
  EXPECT_TRUE(wait_for_own_stream_on("source-outputs", "headset_mic", 10s));
  EXPECT_TRUE(wait_for_own_stream_on("sink-inputs", "headphones", 10s));
  EXPECT_EQ(server.connection_count(), 1u);
}

// The server moves a capture whose source went to the speakers' monitor when no microphone is
// left: what the speakers play must not go on the wire, and the user hears of it once.
TEST_F(SoundServerSessionTest, WhenTheLastMicrophoneGoesNothingOfTheMonitorIsSentUntilOneComes) {
  start_sound({SPEAKERS, "set-default-sink speakers"});
  const int microphone = sound->load_module(SILENT_MIC.substr(std::string("load-module ").size()));
  play_noise_into("speakers");
  start();
  auto c = connect();
  ASSERT_TRUE(wait_for_chunks(c, 0, false, 3, 15s));

  const std::size_t removed_at = c.frames().size();
  sound->unload_module(microphone);
  ASSERT_GE(window.wait_for_log_prefix("ERR: Bağlı mikrofon kalmadı", 10s), 0);
  std::this_thread::sleep_for(DEVICE_RETRY_INTERVAL + 500ms);  // retries passed too
  for (const std::string& chunk : audio_chunks(c, removed_at))
    ASSERT_FALSE(is_loud(chunk)) << "the monitor's sound went on the wire (peak " << loudest_sample(chunk) << ")";

  const std::size_t events = window.event_count();
  const std::size_t plugged_at = c.frames().size();
  sound->load_module(TONE_MIC.substr(std::string("load-module ").size()));
  EXPECT_TRUE(wait_for_chunks(c, plugged_at, true, 5, 15s)) << "the new microphone was not heard";
  EXPECT_GE(window.wait_for_log("SYS: Mikrofon bulundu. Dinliyorum...", 10s, events), 0);
  EXPECT_EQ(logs_starting("ERR: Bağlı mikrofon kalmadı"), 1u);
  EXPECT_EQ(server.connection_count(), 1u);
}

// A server with speakers and no microphone at all: the monitor is not taken, the user is told
// once, typed turns are answered on the one connection, and a microphone plugged in is heard.
TEST_F(SoundServerSessionTest, NoMicrophoneAtStartLeavesTypingAndListensOnceOneIsPlugged) {
  start_sound({SPEAKERS, "set-default-sink speakers"});
  play_noise_into("speakers");
  start();
  auto c = connect();
  ASSERT_GE(window.wait_for_log_prefix("ERR: Mikrofon bulunamadı.", 10s), 0);
  std::size_t frames = c.frames().size();
  std::size_t events = window.event_count();
  window.submit("saat kaç?");
  ASSERT_TRUE(c.wait_for_member("clientContent", 10s, frames));
  c.send_output_transcription("Saat on iki.");
  c.send_turn_complete();
  EXPECT_GE(window.wait_for_log("OSTREL: Saat on iki.", 10s, events), 0);
  std::this_thread::sleep_for(DEVICE_RETRY_INTERVAL + 500ms);  // retries passed too
  EXPECT_TRUE(audio_chunks(c).empty()) << "the monitor's sound went on the wire";

  events = window.event_count();
  sound->load_module(TONE_MIC.substr(std::string("load-module ").size()));
  EXPECT_TRUE(wait_for_chunks(c, 0, true, 3, 15s)) << "the plugged microphone was not heard";
  EXPECT_GE(window.wait_for_log("SYS: Mikrofon bulundu. Dinliyorum...", 10s, events), 0);
  EXPECT_EQ(logs_starting("ERR: Mikrofon"), 1u);
  EXPECT_EQ(server.connection_count(), 1u);
}

TEST_F(SoundServerSessionTest, AMonitorChosenByNameIsHeard) {
  start_sound({SPEAKERS, SILENT_MIC, "set-default-sink speakers", "set-default-source builtin_mic"});
  play_noise_into("speakers");
  setenv("OSTREL_AUDIO_INPUT", "speakers.monitor", 1);
  start();
  auto c = connect();
  EXPECT_TRUE(wait_for_chunks(c, 0, true, 5, 15s)) << "the chosen monitor was refused";
}

TEST_F(SoundServerSessionTest, ASpeakerRemovedAndAddedDuringTheSessionPlaysAgainOnTheSameConnection) {
  start_sound({SILENT_MIC, "set-default-source builtin_mic"});
  const int speakers = sound->load_module(SPEAKERS.substr(std::string("load-module ").size()));
  start();
  auto c = connect();
  ASSERT_TRUE(wait_for_own_stream_on("sink-inputs", "speakers", 10s));
  ASSERT_TRUE(wait_for_own_stream_on("source-outputs", "builtin_mic", 10s));
  const int microphone_stream = own_stream_number("source-outputs");

  // Counted before the unload: the session may tell of the lost speaker before unload_module returns.
  std::size_t events = window.event_count();
  sound->unload_module(speakers);
  for (int i = 0; i < 20; ++i) c.send_audio(std::string(9600, '\x03'));
  c.send_output_transcription("Birinci yanıt.");
  c.send_turn_complete();
  EXPECT_GE(window.wait_for_log("OSTREL: Birinci yanıt.", 10s, events), 0);
  ASSERT_GE(window.wait_for_log_prefix("ERR: Hoparlör", 15s, events), 0);

  events = window.event_count();
  sound->load_module(SPEAKERS.substr(std::string("load-module ").size()));
  // Answers keep coming until one is heard on the speakers that came back.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline &&
         window.wait_for_log("SYS: Hoparlör bulundu.", 200ms, events) < 0)
    c.send_audio(std::string(4800, '\x05'));
  EXPECT_GE(window.wait_for_log("SYS: Hoparlör bulundu.", 1s, events), 0);
  EXPECT_TRUE(wait_for_own_stream_on("sink-inputs", "speakers", 10s));
  // The microphone went on throughout, on its one stream: the speaker's retries did not start
  // the audio library afresh.
  const std::size_t now = c.frames().size();
  EXPECT_TRUE(wait_for_chunks(c, now, false, 3, 10s));
  EXPECT_EQ(own_stream_number("source-outputs"), microphone_stream);
  EXPECT_EQ(server.connection_count(), 1u);
  EXPECT_EQ(logs_starting("ERR: OSTREL baglantisi kesildi"), 0u);
}

TEST_F(SoundServerSessionTest, ASoundServerStartedAfterTheProgramIsHeardOnTheSameConnection) {
  start();
  auto c = connect();
  ASSERT_GE(window.wait_for_log_prefix("ERR: Mikrofon bulunamadı.", 10s), 0);
  EXPECT_TRUE(audio_chunks(c).empty());

  const auto started = std::chrono::steady_clock::now();
  sound->start({SPEAKERS, TONE_MIC, "set-default-source headset_mic"});
  ASSERT_TRUE(wait_for_chunks(c, 0, true, 1, 20s)) << "no audio after the sound server started";
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  RecordProperty("first_chunk_after_server_ms", static_cast<int>(waited.count()));
  EXPECT_TRUE(wait_for_own_stream_on("source-outputs", "headset_mic", 10s));
  EXPECT_EQ(server.connection_count(), 1u);
}

}  // namespace
}  // namespace ostrel::test
