// The settings panel's audio tab against a real sound server the test starts: the devices by
// name with the defaults first, a pick kept in the settings file, the level bar moving only when
// the chosen microphone hears, its meter gone with the tab, and a device the environment names
// shown but not changeable.
#include <QComboBox>
#include <QLabel>

#include "fakes/private_sound_server.h"
#include "ui/device_picker.h"
#include "ui/settings_test_support.h"

namespace ostrel::testing {
namespace {

using ostrel::test::PrivateSoundServer;

class DevicePickerTest : public ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    if (!PrivateSoundServer::installed()) GTEST_SKIP() << "pulseaudio is not installed";
    sound_server = std::make_unique<PrivateSoundServer>(dir / "pulse");
    env.set("PULSE_SERVER", sound_server->address());
    sound_server->start(
        {"load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers",
         "load-module module-null-sink sink_name=headphones sink_properties=device.description=Headphones",
         "load-module module-null-source source_name=builtin_mic description=Built-in_Mic",
         "load-module module-sine-source source_name=headset_mic frequency=440", "set-default-source builtin_mic",
         "set-default-sink speakers"});
  }
  void TearDown() override {
    ControlsTest::TearDown();
    if (sound_server) sound_server->stop();
  }

  // Opens the panel on the audio tab and waits for its lists.
  void open_audio_tab() {
    if (!ui->settings()->is_open()) click(part("settings_btn"));
    click(part("audio_tab_btn"));
    ASSERT_TRUE(wait_until([&] { return part<QComboBox>("input_menu")->count() > 1; }));
  }

  static std::vector<std::string> items(QComboBox* menu) {
    std::vector<std::string> texts;
    for (int i = 0; i < menu->count(); ++i) texts.push_back(menu->itemText(i).toStdString());
    return texts;
  }

  // The loudest level the bar showed over `ms`.
  double loudest_shown(int ms) {
    double loudest = 0;
    for (int waited = 0; waited < ms; waited += 40) {
      pump(40);
      loudest = std::max(loudest, ui->settings()->device_picker()->shown_level());
    }
    return loudest;
  }

  std::unique_ptr<PrivateSoundServer> sound_server;
};

TEST_F(DevicePickerTest, ListsTheServersDevicesKeepsAPickAndTheLevelBarFollowsTheChosenMicrophone) {
  start();
  open_audio_tab();
  EXPECT_EQ(shown_tab(), "audio");
  auto* inputs = part<QComboBox>("input_menu");
  auto* outputs = part<QComboBox>("output_menu");
  EXPECT_EQ(items(inputs),
            (std::vector<std::string>{"Sistem varsayılanı (Built-in_Mic)", "Built-in_Mic *", "Sine source at 440 Hz",
                                      "Monitor of Speakers (monitor)", "Monitor of Headphones (monitor)"}));
  EXPECT_EQ(items(outputs), (std::vector<std::string>{"Sistem varsayılanı (Speakers)", "Speakers *", "Headphones"}));
  EXPECT_EQ(inputs->currentIndex(), 0);
  EXPECT_TRUE(inputs->isEnabled());

  // The default microphone records silence: the bar stays down.
  EXPECT_LT(loudest_shown(600), 0.01);
  // Picked with the keyboard, as a user does: the tone's source, then the headphones.
  inputs->setFocus();
  QTest::keyClick(inputs, Qt::Key_Down);
  QTest::keyClick(inputs, Qt::Key_Down);
  EXPECT_EQ(stored()[AUDIO_INPUT_KEY], "headset_mic");
  EXPECT_GT(loudest_shown(2000), 0.1) << "the level bar did not move for the sounding microphone";
  outputs->setFocus();
  QTest::keyClick(outputs, Qt::Key_End);
  EXPECT_EQ(stored()[AUDIO_OUTPUT_KEY], "headphones");

  // Closed, the panel's meter leaves the server; opened again, the pick is shown.
  const auto meters = [&] { return sound_server->entries("source-outputs", "ostrel.role = \"level\"").size(); };
  EXPECT_EQ(meters(), 1u);
  click(part("settings_btn"));
  EXPECT_TRUE(wait_until([&] { return meters() == 0; }));
  open_audio_tab();
  EXPECT_EQ(inputs->currentText().toStdString(), "Sine source at 440 Hz");
  EXPECT_EQ(outputs->currentText().toStdString(), "Headphones");
}

TEST_F(DevicePickerTest, ADeviceNamedInTheEnvironmentIsShownAndCannotBeChangedHere) {
  env.set("OSTREL_AUDIO_INPUT", "sine");
  start();
  open_audio_tab();
  auto* inputs = part<QComboBox>("input_menu");
  EXPECT_EQ(inputs->currentText().toStdString(), "Sine source at 440 Hz");
  EXPECT_FALSE(inputs->isEnabled());
  EXPECT_TRUE(part<QComboBox>("output_menu")->isEnabled());
  EXPECT_TRUE(part<QLabel>("audio_note")->text().contains(QStringLiteral("OSTREL_AUDIO_INPUT")));
  EXPECT_GT(loudest_shown(2000), 0.1) << "the meter does not listen to the microphone the session takes";
}

TEST_F(DevicePickerTest, AChoiceWhoseDeviceIsGoneIsShownAsNotConnected) {
  write_ready_config({{AUDIO_INPUT_KEY, "usb_headset"}});
  start();
  open_audio_tab();
  EXPECT_EQ(part<QComboBox>("input_menu")->currentText().toStdString(), "usb_headset (bağlı değil)");
}

}  // namespace
}  // namespace ostrel::testing
