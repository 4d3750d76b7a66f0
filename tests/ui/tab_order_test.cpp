// The keyboard's way through every control of the window, and the keys that use them.
#include <QDesktopServices>

#include "ui/url_recorder.h"

#include "ui/settings_test_support.h"

namespace ostrel::testing {

using TabOrderTest = ControlsTest;

// Every control of the window, reached with Tab from the input bar and used with its keys.
TEST_F(TabOrderTest, TabReachesEveryControlInReadingOrderAndKeysUseThem) {
  UrlRecorder recorder;
  // File links opened from here on go to the recorder's open slot instead of the desktop, so
  // pressing the link bar can be counted.
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
  start();
  part<QLineEdit>("input_entry")->setFocus();
  // The two helpers below send their keys to whatever widget has the focus, so the walk can begin
  // only once the input bar really holds it.
  ASSERT_TRUE(wait_until([&] { return part<QLineEdit>("input_entry")->hasFocus(); }));
  // Returns the widget focused after the key. Each call moves the focus on, so every expectation
  // below starts where the one before it ended, and adding or removing a call shifts all that
  // follow.
  const auto tab = [&](Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
    return QApplication::focusWidget();
  };
  const auto press = [&](Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); };

  // Panel closed: the settings button, the link bar, the control row, the input bar.
  EXPECT_EQ(tab(), part("settings_btn"));
  EXPECT_EQ(tab(), part<QLabel>("credit_label"));
  EXPECT_EQ(tab(), part("mute_btn"));
  EXPECT_EQ(tab(), part("pause_btn"));
  EXPECT_EQ(tab(), part("stop_btn"));
  EXPECT_EQ(tab(), part("shutdown_btn"));
  EXPECT_EQ(tab(), static_cast<QWidget*>(ui->conversation_log()->text_area()));
  // The eighth Tab comes back to the input bar: with the panel closed the order is a ring.
  EXPECT_EQ(tab(), part<QLineEdit>("input_entry"));
  EXPECT_EQ(tab(Qt::ShiftModifier), static_cast<QWidget*>(ui->conversation_log()->text_area()));
  EXPECT_EQ(tab(Qt::ShiftModifier), part("shutdown_btn"));
  EXPECT_EQ(tab(Qt::ShiftModifier), part("stop_btn"));
  EXPECT_EQ(tab(Qt::ShiftModifier), part("pause_btn"));
  press(Qt::Key_Space);
  EXPECT_TRUE(shows_paused());
  press(Qt::Key_Return);
  EXPECT_FALSE(shows_paused());
  EXPECT_EQ(tab(Qt::ShiftModifier), part("mute_btn"));
  // Key_Enter is the keypad's key, distinct from Key_Return; the mute button must take it too.
  press(Qt::Key_Enter);
  EXPECT_TRUE(ui->muted());
  EXPECT_EQ(tab(Qt::ShiftModifier), part<QLabel>("credit_label"));
  press(Qt::Key_Return);
  EXPECT_EQ(recorder.urls.size(), 1u);
  // The recorder is local to this test, so the handler must not outlive it.
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

  // The settings button opens the panel; its tabs and controls follow it in the order shown.
  EXPECT_EQ(tab(Qt::ShiftModifier), part("settings_btn"));
  press(Qt::Key_Space);
  ASSERT_TRUE(part("settings_panel")->isVisible());
  EXPECT_EQ(tab(), part("settings_tab_btn"));
  EXPECT_EQ(tab(), part("debug_tab_btn"));
  press(Qt::Key_Return);
  EXPECT_EQ(shown_tab(), "debug");
  EXPECT_EQ(tab(), part("audio_tab_btn"));
  // Only the shown page's controls follow the three tab buttons: the text here, the device menus
  // once the audio page is shown.
  EXPECT_EQ(tab(), part<QTextEdit>("debug_text"));
  EXPECT_EQ(tab(Qt::ShiftModifier), part("audio_tab_btn"));
  press(Qt::Key_Space);
  EXPECT_EQ(shown_tab(), "audio");
  EXPECT_EQ(tab(), part<QComboBox>("input_menu"));
  EXPECT_EQ(tab(), part<QComboBox>("output_menu"));
  EXPECT_EQ(tab(Qt::ShiftModifier), part<QComboBox>("input_menu"));
  EXPECT_EQ(tab(Qt::ShiftModifier), part("audio_tab_btn"));
  EXPECT_EQ(tab(Qt::ShiftModifier), part("debug_tab_btn"));
  EXPECT_EQ(tab(Qt::ShiftModifier), part("settings_tab_btn"));
  press(Qt::Key_Space);
  EXPECT_EQ(shown_tab(), "settings");
  EXPECT_EQ(tab(), part("debug_tab_btn"));
  EXPECT_EQ(tab(), part("audio_tab_btn"));
  EXPECT_EQ(tab(), part("api_btn"));
  EXPECT_EQ(tab(), part("sfx_btn"));
  press(Qt::Key_Space);
  EXPECT_EQ(text_of(part("sfx_btn")), "♪ SFX OFF");
  press(Qt::Key_Space);
  EXPECT_EQ(text_of(part("sfx_btn")), "♪ SFX ON");
  EXPECT_EQ(tab(), part<QSlider>("fx_slider"));
  // Drops the sound calls recorded so far, so that the counts further down start from zero.
  sound->clear();
  // The level starts at 20 and a key moves it by one: 21, 22, then back to 21. The first element
  // names the pair type, from which the loop deduces the others.
  for (const auto& [key, level] : {std::pair{Qt::Key_Right, 21}, {Qt::Key_Right, 22}, {Qt::Key_Left, 21}}) {
    press(key);
    EXPECT_EQ(part<QLabel>("fx_level_label")->text().toStdString(), "FX LEVEL  " + std::to_string(level) + "%");
  }
  // Every key step reaches the sound manager, not just the final level.
  EXPECT_EQ(sound->count("set_volume"), 3);
  EXPECT_EQ(tab(), part<QSlider>("voice_slider"));
  EXPECT_EQ(tab(), part<QComboBox>("voice_menu"));
  press(Qt::Key_Down);
  EXPECT_EQ(stored()["voice"], "Puck");
  EXPECT_EQ(tab(), part<QCheckBox>("automation_check"));
  press(Qt::Key_Space);
  EXPECT_EQ(stored()["automation_enabled"], true);
  EXPECT_EQ(tab(), part<QLineEdit>("automation_entry"));
  QTest::keyClicks(part<QLineEdit>("automation_entry"), "click 5 5");
  EXPECT_EQ(tab(), part<QPushButton>("automation_run_btn"));
  press(Qt::Key_Return);
  press(Qt::Key_Space);
  // Return and Space each run the entry's text, so two commands must arrive; index 1 is the one
  // from Space.
  ASSERT_TRUE(wait_until([&] { return command_log.size() == 2; }));
  EXPECT_EQ(command_log.values().at(1), "__control_input__ click 5 5");
  EXPECT_EQ(tab(), part<QCheckBox>("weather_check"));
  press(Qt::Key_Space);
  EXPECT_EQ(stored()["weather_auto_detect"], true);
  EXPECT_EQ(tab(), part<QCheckBox>("confirm_actions_check"));
  press(Qt::Key_Space);
  EXPECT_EQ(stored()["confirm_actions"], true);
  EXPECT_EQ(tab(), part<QComboBox>("barge_in_menu"));
  press(Qt::Key_Down);
  EXPECT_EQ(stored()["barge_in"], "headphones");
  EXPECT_EQ(tab(), part<QLabel>("credit_label"));

  // The API button opens the setup screen in edit mode; closing it brings the focus back.
  for (int i = 0; i < 11; ++i) tab(Qt::ShiftModifier);
  // Eleven steps back from the link bar: barge-in, confirm, weather, run, entry, automation, voice
  // menu, voice slider, effects slider, SFX, API. A control added to this page changes that
  // number.
  ASSERT_EQ(QApplication::focusWidget(), part("api_btn"));
  press(Qt::Key_Return);
  ASSERT_NE(ui->setup_screen(), nullptr);
  EXPECT_EQ(QApplication::focusWidget(), on_setup<QLineEdit>("api_entry"));
  ASSERT_NE(on_setup<QPushButton>("setup_close_btn"), nullptr);
  on_setup<QPushButton>("setup_close_btn")->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Return);
  EXPECT_EQ(ui->setup_screen(), nullptr);
  EXPECT_EQ(QApplication::focusWidget(), part("api_btn"));

  // Escape closes the open panel first, then ends the program.
  press(Qt::Key_Escape);
  EXPECT_FALSE(ui->settings()->is_open());
  EXPECT_EQ(sound->count("stop_all"), 0);
  // Sent to the input bar by name, since the button that had the focus went away with the panel.
  // The single stop_all call is the sign that the program is ending.
  QTest::keyClick(part<QLineEdit>("input_entry"), Qt::Key_Escape);
  EXPECT_EQ(sound->count("stop_all"), 1);
}

}  // namespace ostrel::testing
