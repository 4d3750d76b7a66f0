// The sound server's unit against a real PulseAudio server the test starts: the device list in
// its order with monitors marked, a user's choice found by name or description, the capture
// route of this process's own streams, and the level meter on a silent and on a sounding source.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/private_sound_server.h"
#include "platform/sound_server.h"
#include "temp_dir.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using ostrel::test::PrivateSoundServer;

// The fixture gives each test its own folder and its own server object, but starts no server: a
// test that needs one calls start() itself, which lets other tests check what happens when nothing
// listens.
class SoundServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp leaves the function here and the test body does not run. TearDown still
    // runs, with sound_ null, hence the check there.
    if (!PrivateSoundServer::installed()) GTEST_SKIP() << "pulseaudio is not installed";
    sound_ = std::make_unique<PrivateSoundServer>(dir_.path());
    // The variable has to point at the private server before the test body runs, because
    // PulseAudio clients read PULSE_SERVER to choose where to connect.
    env_.set("PULSE_SERVER", sound_->address());
  }
  void TearDown() override {
    if (sound_) sound_->stop();
  }

  // Members are destroyed in reverse order: the server object goes first, then the variable gets
  // its old value back, and the folder is removed last, so the server object never outlives the
  // folder it was given.
  testing::TempDir dir_;
  testing::ScopedEnv env_;
  std::unique_ptr<PrivateSoundServer> sound_;
};

TEST_F(SoundServerTest, ListsTheDefaultsFirstAndTheMonitorsLastAndMarked) {
  // Each null sink brings a monitor source of its own, so two sinks and two sources make four
  // sources. The defaults are deliberately not the devices loaded first: headset_mic is loaded
  // after builtin_mic and headphones after speakers, so load order alone would fail the checks.
  sound_->start({"load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers",
                 "load-module module-null-sink sink_name=headphones sink_properties=device.description=Headphones",
                 "load-module module-null-source source_name=builtin_mic description=Built-in",
                 "load-module module-sine-source source_name=headset_mic", "set-default-sink headphones",
                 "set-default-source headset_mic"});
  const SoundDevices devices = list_sound_devices();
  ASSERT_TRUE(devices.reachable) << devices.error;
  std::vector<std::string> sources;
  // Each source becomes one string, so a single comparison checks order and marks together:
  // headset_mic as the default reads "headset_mic*", a monitor reads "speakers.monitor(m)".
  for (const auto& d : devices.sources)
    sources.push_back(d.name + (d.is_default ? "*" : "") + (d.monitor ? "(m)" : ""));
  EXPECT_EQ(sources,
            (std::vector<std::string>{"headset_mic*", "builtin_mic", "speakers.monitor(m)", "headphones.monitor(m)"}));
  ASSERT_EQ(devices.sinks.size(), 2u);
  EXPECT_EQ(devices.sinks[0].name, "headphones");
  EXPECT_TRUE(devices.sinks[0].is_default);
  EXPECT_EQ(devices.sinks[1].description, "Speakers");
}

TEST_F(SoundServerTest, AServerThatIsNotThereIsReportedNotReachable) {
  const SoundDevices devices = list_sound_devices(2s);  // nothing started on the socket
  EXPECT_FALSE(devices.reachable);
  EXPECT_FALSE(devices.error.empty());
  EXPECT_TRUE(devices.sources.empty());
}

TEST(SoundDeviceChoice, FindsByNameOrDescriptionWholeBeforePartLetterCaseAside) {
  // The list makes the rules compete. "headset" is also part of the second entry's name, yet the
  // third entry must win because its whole name matches. "built-in" is part of both the first and
  // the last description, and the earlier entry wins.
  const std::vector<SoundDevice> devices{{"alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in Audio", true, false},
                                         {"alsa_input.usb-Headset-00.mono", "USB Headset Mono", false, false},
                                         {"headset", "Plain", false, false},
                                         {"alsa_output.monitor", "Monitor of Built-in Audio", false, true}};
  struct Case {
    const char* wanted;
    const char* found;  // nullptr: none
  };
  for (const Case& c : {Case{"headset", "headset"}, Case{"usb headset mono", "alsa_input.usb-Headset-00.mono"},
                        Case{"HEADSET MONO", "alsa_input.usb-Headset-00.mono"},
                        Case{"built-in", "alsa_input.pci-0000_00_1f.3.analog-stereo"},
                        Case{"monitor of", "alsa_output.monitor"}, Case{"bluetooth", nullptr}, Case{"", nullptr}}) {
    const SoundDevice* device = find_sound_device(devices, c.wanted);
    if (!c.found) {
      EXPECT_EQ(device, nullptr) << c.wanted;
    } else {
      // The assertion ends the test on null, since the next line reads through the pointer.
      ASSERT_NE(device, nullptr) << c.wanted;
      EXPECT_EQ(device->name, c.found) << c.wanted;
    }
  }
}

// Reads the meter about every 40 ms until the time is up and keeps the highest value, so silent
// readings while a stream is still starting do not decide the result.
double loudest_level(SourceLevelMeter& meter, std::chrono::milliseconds over) {
  double loudest = 0;
  const auto deadline = std::chrono::steady_clock::now() + over;
  while (std::chrono::steady_clock::now() < deadline) {
    loudest = std::max(loudest, meter.take_level());
    std::this_thread::sleep_for(40ms);
  }
  return loudest;
}

TEST_F(SoundServerTest, TheLevelMeterMovesOnlyWhenTheSourceSounds) {
  sound_->start({"load-module module-null-source source_name=quiet",
                 "load-module module-sine-source source_name=tone frequency=440"});
  // Both meters are open from here on, so the quiet one has already had the 1.5 seconds of the
  // tone's measurement to start before its own 500 ms begin. The limits of 0.1 and 0.01 lie a
  // factor of ten apart.
  SourceLevelMeter tone("tone");
  SourceLevelMeter quiet("quiet");
  EXPECT_GT(loudest_level(tone, 1500ms), 0.1);
  EXPECT_TRUE(tone.running());
  EXPECT_LT(loudest_level(quiet, 500ms), 0.01);
  // The meter's own stream is not one of the captures the program sends from.
  EXPECT_EQ(own_capture_route(1s), CaptureRoute::unknown);
}

TEST_F(SoundServerTest, AMeterWithoutAServerStaysAtZero) {
  SourceLevelMeter meter("");
  // Exact comparison works here: the maximum starts at 0 and is only ever replaced by a reading,
  // so any reading above zero would show.
  EXPECT_EQ(loudest_level(meter, 300ms), 0.0);
  EXPECT_FALSE(meter.running());
}

}  // namespace
}  // namespace ostrel
