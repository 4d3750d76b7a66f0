// The control row, the click on the orb, the settings panel and its controls, and the link bar,
// driven with real mouse and key events on the offscreen window.
#include <QAbstractItemView>
#include <QDesktopServices>
#include <QImage>

#include <cmath>

#include "ui/settings_test_support.h"

namespace ostrel::testing {

namespace {

// Records the addresses that QDesktopServices::openUrl hands to the platform.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> urls;

 public slots:
  void open(const QUrl& url) { urls.push_back(url); }
};

class ControlsTest : public SettingsWindowTest {
 protected:
  void SetUp() override {
    SettingsWindowTest::SetUp();
    write_ready_config();
  }

  // Builds the window, lets the start-up size attempts end (full screen, 1440 x 900) and
  // installs recording callbacks.
  void start() {
    make_window();
    pump(1300);
    WindowCallbacks callbacks;
    callbacks.on_pause_toggle = pause_log.recorder();
    callbacks.on_effects_state_change = effects_log.recorder();
    callbacks.on_text_command = command_log.recorder();
    callbacks.on_voice_change = voice_log.recorder();
    ui->install_callbacks(callbacks);
    sound->clear();
  }

  nlohmann::ordered_json stored() { return load_app_config(); }

  // The tab the open panel shows: "debug" or "settings".
  std::string shown_tab() { return part("debug_body")->isVisible() ? "debug" : "settings"; }

  CallbackLog<bool> pause_log;
  CallbackLog<bool> effects_log;
  CallbackLog<std::string> command_log;
  CallbackLog<std::string> voice_log;
};

}  // namespace

TEST_F(ControlsTest, MuteTogglesTheFlagButtonAndLogWithoutTouchingStateOrSound) {
  start();
  ui->set_state("THINKING");  // the thinking loop plays
  sound->clear();

  click(part("mute_btn"));
  EXPECT_TRUE(ui->muted());
  EXPECT_EQ(text_of(part("mute_btn")), "🔇 MUTED");
  EXPECT_EQ(look(part("mute_btn")).mark, qcolor(C_MUTED));
  EXPECT_EQ(ui->state(), "THINKING");
  // The sound state is synchronised, but effects stay on: the loop is left alone.
  EXPECT_EQ(sound->count("stop_thinking"), 0);
  EXPECT_EQ(sound->count("set_enabled(false)"), 0);
  EXPECT_EQ(sound->count("set_enabled(true)"), 1);

  QTest::keyClick(part<QLineEdit>("input_entry"), Qt::Key_F4);
  EXPECT_FALSE(ui->muted());
  EXPECT_EQ(text_of(part("mute_btn")), "🎙 LIVE");
  EXPECT_EQ(look(part("mute_btn")).mark, qcolor(C_GREEN));

  QTest::keyClick(part<QLineEdit>("input_entry"), Qt::Key_M, Qt::ControlModifier);
  EXPECT_TRUE(ui->muted());

  ASSERT_TRUE(wait_typed());
  const std::string log = log_text();
  EXPECT_NE(log.find("SYS: Mikrofon kapatıldı.\nSYS: Mikrofon açık.\nSYS: Mikrofon kapatıldı."), std::string::npos) << log;
  pump(50);
  EXPECT_EQ(effects_log.size(), 0u);  // the effects state never changed
}

TEST_F(ControlsTest, PauseAndResumeSwitchStateSoundAndTellTheSession) {
  start();
  click(part("pause_btn"));
  EXPECT_TRUE(shows_paused());
  EXPECT_EQ(ui->state(), "PAUSED");
  EXPECT_EQ(text_of(part("pause_btn")), "▶ RESUME");
  EXPECT_EQ(look(part("pause_btn")).mark, qcolor(C_GOLD));
  EXPECT_EQ(sound->calls(), std::vector<std::string>({"set_enabled(false)"}));

  sound->clear();
  QTest::keyClick(part<QLineEdit>("input_entry"), Qt::Key_F5);
  EXPECT_FALSE(shows_paused());
  EXPECT_EQ(ui->state(), "THINKING");
  EXPECT_EQ(text_of(part("pause_btn")), "⏸ PAUSE");
  EXPECT_EQ(look(part("pause_btn")).mark, qcolor(C_BLUE));
  // Resuming starts the thinking loop (set_state) and the background (set_enabled).
  const auto calls = sound->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "set_enabled(true)"), calls.end());
  EXPECT_GE(sound->count("start_thinking"), 1);

  ASSERT_TRUE(wait_until([&] { return pause_log.size() == 2 && effects_log.size() == 2; }));
  EXPECT_EQ(pause_log.values(), std::vector<bool>({true, false}));
  EXPECT_EQ(effects_log.values(), std::vector<bool>({false, true}));
  EXPECT_TRUE(pause_log.all_off_ui_thread());
  EXPECT_TRUE(effects_log.all_off_ui_thread());

  ASSERT_TRUE(wait_typed());
  EXPECT_NE(log_text().find("SYS: OSTREL duraklatıldı.\nSYS: OSTREL devam ediyor..."), std::string::npos);
}

TEST_F(ControlsTest, QuickPauseTogglesReachTheSessionInOrder) {
  start();
  // A session that takes a little while for each report, longer for the early ones.
  std::mutex lock;
  std::vector<bool> seen;
  std::atomic<int> calls{0};
  WindowCallbacks callbacks;
  callbacks.on_pause_toggle = [&](bool value) {
    const int n = calls++;
    std::this_thread::sleep_for(std::chrono::milliseconds(n < 10 ? 10 - n : 0));
    std::lock_guard<std::mutex> guard(lock);
    seen.push_back(value);
  };
  ui->install_callbacks(callbacks);
  std::vector<bool> expected;
  for (int i = 0; i < 20; ++i) {
    QTest::keyClick(part<QLineEdit>("input_entry"), Qt::Key_F5);
    expected.push_back(shows_paused());
  }
  ASSERT_TRUE(wait_until([&] { return calls.load() == 20; }));
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> guard(lock);
    return seen.size() == 20;
  }));
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(seen, expected);  // the last report is the window's final state
  EXPECT_FALSE(seen.back());
}

TEST_F(ControlsTest, WithEffectsOffPauseAndResumeKeepTheSoundManagerDisabled) {
  start();
  ui->settings()->set_open(true);
  click(part("sfx_btn"));
  EXPECT_EQ(text_of(part("sfx_btn")), "♪ SFX OFF");
  EXPECT_EQ(text_of(part("sfx_btn")), "♪ SFX OFF");
  EXPECT_EQ(look(part("sfx_btn")).mark, qcolor(C_MID));
  ASSERT_TRUE(wait_until([&] { return effects_log.size() == 1; }));
  EXPECT_EQ(effects_log.values(), std::vector<bool>({false}));

  sound->clear();
  click(part("pause_btn"));
  click(part("pause_btn"));
  EXPECT_EQ(ui->state(), "THINKING");  // the state still becomes THINKING
  for (const std::string& call : sound->calls()) {
    EXPECT_NE(call, "set_enabled(true)");
  }
  EXPECT_EQ(sound->count("set_enabled(false)"), 2);
  // set_state asks for the loop; the disabled manager ignores it. The sync itself does not.
  EXPECT_EQ(sound->count("start_thinking"), 1);
  pump(50);
  EXPECT_EQ(effects_log.size(), 1u);  // still off: nothing new to report

  click(part("sfx_btn"));
  EXPECT_EQ(text_of(part("sfx_btn")), "♪ SFX ON");
  ASSERT_TRUE(wait_until([&] { return effects_log.size() == 2; }));
  EXPECT_EQ(effects_log.values().back(), true);
}

TEST_F(ControlsTest, OrbClickTogglesPauseUpToExactlyFourTenthsOfTheFace) {
  start();
  // 1440 x 891 gives an orb area of 623 px and FACE 560, so the radius 0.4 x FACE is 224.
  ui->_resize_surface(1440, 891);
  ASSERT_EQ(ui->FACE, 560);
  const int cx = ui->FCX;
  const int cy = ui->FCY;

  struct Case {
    QPoint at;
    bool toggles;
  };
  const Case cases[] = {
      {{cx + 224, cy}, true},    // on the boundary
      {{cx + 225, cy}, false},   // one pixel beyond
      {{cx, cy - 224}, true},
      {{cx, cy - 225}, false},
      {{cx - 134, cy + 179}, true},   // 134² + 179² = 50 000 < 224² = 50 176
      {{cx - 135, cy + 180}, false},  // 225 exactly: beyond
      {{cx, cy}, true},
      {{40, 600}, false},  // the left column
  };
  for (const Case& c : cases) {
    const bool before = shows_paused();
    QTest::mouseClick(ui->bg, Qt::LeftButton, Qt::NoModifier, c.at);
    EXPECT_EQ(shows_paused() != before, c.toggles) << c.at.x() - cx << "," << c.at.y() - cy;
  }
  // A right click never toggles.
  const bool before = shows_paused();
  QTest::mouseClick(ui->bg, Qt::RightButton, Qt::NoModifier, QPoint(cx, cy));
  EXPECT_EQ(shows_paused(), before);
}

TEST_F(ControlsTest, ShutdownButtonStopsSoundsLogsAndExitsWithZero) {
  start();
  EXPECT_EQ(text_of(part("shutdown_btn")), "⏻  SHUTDOWN");
  EXPECT_EQ(part("shutdown_btn")->size(), QSize(140, 36));
  click(part("shutdown_btn"));
  EXPECT_EQ(sound->count("stop_all"), 1);
  EXPECT_FALSE(exit_status.has_value());
  ASSERT_TRUE(wait_until([&] { return exit_status.has_value(); }, 3000));
  EXPECT_EQ(*exit_status, 0);
  ASSERT_TRUE(wait_typed());
  EXPECT_NE(log_text().find("SYS: OSTREL kapatılıyor..."), std::string::npos);
}

TEST_F(ControlsTest, SettingsButtonOpensThePanelAndTabsSwitchBodies) {
  start();
  EXPECT_EQ(part("settings_btn")->geometry(), QRect(14, 12, 250, 46));
  EXPECT_TRUE(part("settings_panel")->isHidden());
  EXPECT_EQ(look(part("settings_btn")).texts.back().text.toStdString(), "▸");

  click(part("settings_btn"));
  EXPECT_TRUE(part("settings_panel")->isVisible());
  EXPECT_TRUE(part("settings_panel")->isVisible());
  EXPECT_TRUE(part("settings_body")->isVisible());
  EXPECT_TRUE(part("debug_body")->isHidden());
  EXPECT_EQ(look(part("settings_btn")).texts.back().text.toStdString(), "▾");
  EXPECT_EQ(look(part("settings_btn")).mark, qcolor(C_BLUE));
  EXPECT_EQ(look(part("settings_tab_btn")).mark, qcolor(C_PRI));
  EXPECT_EQ(look(part("debug_tab_btn")).mark, qcolor(C_DIM));

  // Every control of the body lies inside the body, the lowest ones included.
  const QRect body = part("settings_body")->rect();
  for (QWidget* control : std::initializer_list<QWidget*>{
           part("api_btn"), part("sfx_btn"), part<QSlider>("fx_slider"), part<QComboBox>("voice_menu"),
           part<QCheckBox>("automation_check"), part<QLineEdit>("automation_entry"),
           part<QPushButton>("automation_run_btn"), part<QCheckBox>("weather_check")}) {
    EXPECT_TRUE(body.contains(control->geometry())) << control->objectName().toStdString();
    EXPECT_TRUE(control->isVisible()) << control->objectName().toStdString();
  }

  click(part("debug_tab_btn"));
  EXPECT_EQ(shown_tab(), "debug");
  EXPECT_TRUE(part("debug_body")->isVisible());
  EXPECT_TRUE(part("settings_body")->isHidden());
  EXPECT_EQ(look(part("debug_tab_btn")).mark, qcolor(C_PRI));
  EXPECT_EQ(look(part("debug_tab_btn")).texts.at(0).color, qcolor(C_PRI));
  EXPECT_EQ(look(part("settings_tab_btn")).texts.at(0).color, qcolor("#5ea7a0"));

  // Closed and opened again, the panel keeps its tab.
  click(part("settings_btn"));
  EXPECT_TRUE(part("settings_panel")->isHidden());
  click(part("settings_btn"));
  EXPECT_TRUE(part("debug_body")->isVisible());

  ui->settings()->set_tab("anything");
  EXPECT_EQ(shown_tab(), "settings");
  EXPECT_TRUE(part("settings_body")->isVisible());
}

TEST_F(ControlsTest, DebugTabShowsTheDebugLog) {
  start();
  EXPECT_EQ(part<QTextEdit>("debug_text")->toPlainText().toStdString(), "Henüz not edilebilir hata yok.");
  EXPECT_TRUE(part<QTextEdit>("debug_text")->isReadOnly());
  ui->write_debug("Baglanti koptu", "ERROR");
  ASSERT_TRUE(wait_until(
      [&] { return part<QTextEdit>("debug_text")->toPlainText().contains(QStringLiteral("ERROR: Baglanti koptu")); }));
}

// A sound manager that also keeps every level it was given.
class VolumeRecordingSound : public RecordingSound {
 public:
  void set_volume(double volume) override {
    RecordingSound::set_volume(volume);
    std::lock_guard<std::mutex> guard(lock);
    volumes.push_back(volume);
  }
  std::mutex lock;
  std::vector<double> volumes;
};

TEST_F(ControlsTest, EveryStepOfTheLevelSliderSetsTheVolume) {
  auto recording = std::make_unique<VolumeRecordingSound>();
  VolumeRecordingSound* volume_sound = recording.get();
  OstrelUI::Options options;
  options.sound = std::move(recording);
  options.exit_process = [](int) {};
  ui = std::make_unique<OstrelUI>(std::move(options));
  ui->_frames_running = false;
  ui->settings()->set_open(true);

  EXPECT_EQ(part<QSlider>("fx_slider")->value(), 20);
  EXPECT_EQ(part<QLabel>("fx_level_label")->text().toStdString(), "FX LEVEL  20%");
  EXPECT_TRUE(volume_sound->volumes.empty());  // building the slider sets nothing

  // A drag from 20 to 25: the handle held down, moved one step at a time.
  part<QSlider>("fx_slider")->setSliderDown(true);
  for (int v = 21; v <= 25; ++v) part<QSlider>("fx_slider")->setSliderPosition(v);
  part<QSlider>("fx_slider")->setSliderDown(false);
  ASSERT_EQ(volume_sound->volumes.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(volume_sound->volumes[i], (21 + i) / 100.0);
  EXPECT_EQ(part<QLabel>("fx_level_label")->text().toStdString(), "FX LEVEL  25%");

  // A click on the trough to the right moves the handle and sets the level too.
  const size_t before = volume_sound->volumes.size();
  QTest::mouseClick(part<QSlider>("fx_slider"), Qt::LeftButton, Qt::NoModifier,
                    QPoint(part<QSlider>("fx_slider")->width() - 4, part<QSlider>("fx_slider")->height() / 2));
  EXPECT_GT(volume_sound->volumes.size(), before);
  EXPECT_GT(part<QSlider>("fx_slider")->value(), 25);

  volume_sound->volumes.clear();
  // The keys reach both ends of the range and stop there.
  part<QSlider>("fx_slider")->setFocus();
  for (Qt::Key key : {Qt::Key_End, Qt::Key_PageUp, Qt::Key_Home, Qt::Key_PageDown})
    QTest::keyClick(part<QSlider>("fx_slider"), key);
  EXPECT_EQ(volume_sound->volumes, std::vector<double>({1.0, 0.0}));
  EXPECT_EQ(part<QLabel>("fx_level_label")->text().toStdString(), "FX LEVEL  0%");
}

TEST_F(ControlsTest, VoiceMenuShowsAnUnknownNameAndSavesEveryPick) {
  write_ready_config({{"voice", "Nova"}});
  start();
  ui->settings()->set_open(true);
  QComboBox* menu = part<QComboBox>("voice_menu");
  EXPECT_EQ(ui->settings()->voice(), "Nova");
  EXPECT_EQ(menu->currentIndex(), -1);
  EXPECT_EQ(menu->placeholderText().toStdString(), "Nova");
  ASSERT_EQ(menu->count(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(menu->itemText(i).toStdString(), VOICES[i]);

  // The keyboard: Down picks the first voice.
  menu->setFocus();
  QTest::keyClick(menu, Qt::Key_Down);
  EXPECT_EQ(menu->currentText().toStdString(), "Charon");
  EXPECT_EQ(ui->settings()->voice(), "Charon");
  EXPECT_EQ(stored()["voice"], "Charon");

  // The drop-down list: the voice already shown, picked again, is saved again.
  write_ready_config({{"voice", "Leda"}});
  menu->showPopup();
  QAbstractItemView* list = menu->view();
  ASSERT_TRUE(wait_until([&] { return list->isVisible(); }));
  const QRect item = list->visualRect(list->model()->index(0, 0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, item.center());
  EXPECT_EQ(stored()["voice"], "Charon");

  ASSERT_TRUE(wait_until([&] { return voice_log.size() == 2; }));
  EXPECT_EQ(voice_log.values(), std::vector<std::string>({"Charon", "Charon"}));
  EXPECT_TRUE(voice_log.all_off_ui_thread());
}

TEST_F(ControlsTest, VoiceMenuStartsAtTheStoredVoice) {
  write_ready_config({{"voice", "Kore"}});
  start();
  EXPECT_EQ(part<QComboBox>("voice_menu")->currentText().toStdString(), "Kore");
  EXPECT_EQ(part<QComboBox>("voice_menu")->count(), 8);
}

TEST_F(ControlsTest, CheckBoxesStartFromTheConfigurationAndSaveEachChange) {
  write_ready_config({{"automation_enabled", true}});
  start();
  ui->settings()->set_open(true);
  EXPECT_TRUE(part<QCheckBox>("automation_check")->isChecked());
  EXPECT_FALSE(part<QCheckBox>("weather_check")->isChecked());
  EXPECT_FALSE(stored().contains("weather_auto_detect"));  // building saves nothing

  click(part<QCheckBox>("weather_check"));
  EXPECT_EQ(stored()["weather_auto_detect"], true);
  click(part<QCheckBox>("weather_check"));
  EXPECT_EQ(stored()["weather_auto_detect"], false);
  click(part<QCheckBox>("automation_check"));
  EXPECT_EQ(stored()["automation_enabled"], false);
  EXPECT_EQ(stored()["gemini_api_key"], "AIza-test-key");  // the rest of the file is kept
}

TEST_F(ControlsTest, ASettingThatCannotBeWrittenIsReported) {
  start();
  ui->settings()->set_open(true);
  std::filesystem::remove(config_file());
  std::filesystem::create_directories(config_file());  // a folder where the file must go
  click(part<QCheckBox>("weather_check"));
  part<QComboBox>("voice_menu")->setFocus();
  QTest::keyClick(part<QComboBox>("voice_menu"), Qt::Key_Down);
  ASSERT_TRUE(wait_typed());
  const std::string log = log_text();
  const std::string line = "ERR: Ayar kaydedilemedi: ";
  const size_t first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(line, first + 1), std::string::npos) << log;
  EXPECT_EQ(ui->settings()->voice(), "Puck");  // the choice holds for this run
}

TEST_F(ControlsTest, AutomationRunChecksTheStoredSwitchAndSendsOneTypedCommand) {
  start();
  ui->settings()->set_open(true);
  QLineEdit* entry = part<QLineEdit>("automation_entry");

  // Off (the default).
  QTest::keyClicks(entry, "click 100 200");
  click(part<QPushButton>("automation_run_btn"));
  // On, with a blank entry.
  click(part<QCheckBox>("automation_check"));
  entry->setText("   ");
  click(part<QPushButton>("automation_run_btn"));
  // The switch is read from the file at every run.
  write_ready_config({{"automation_enabled", false}});
  entry->setText("click 100 200");
  click(part<QPushButton>("automation_run_btn"));
  ASSERT_TRUE(wait_typed());
  EXPECT_NE(log_text().find("SYS: Automation disabled in settings.\nSYS: No automation actions provided.\n"
                            "SYS: Automation disabled in settings."),
            std::string::npos)
      << log_text();
  pump(30);
  EXPECT_EQ(command_log.size(), 0u);

  // On, with actions: one typed command, the entry kept; Return in the entry runs as well.
  write_ready_config({{"automation_enabled", true}});
  click(part<QPushButton>("automation_run_btn"));
  ASSERT_TRUE(wait_until([&] { return command_log.size() == 1; }));
  EXPECT_EQ(command_log.values(), std::vector<std::string>({"__control_input__ click 100 200"}));
  EXPECT_TRUE(command_log.all_off_ui_thread());
  EXPECT_EQ(entry->text().toStdString(), "click 100 200");
  QTest::keyClick(entry, Qt::Key_Return);
  ASSERT_TRUE(wait_until([&] { return command_log.size() == 2; }));

  // Without a session to take it, the request is logged.
  ui->install_callbacks({});
  click(part<QPushButton>("automation_run_btn"));
  ASSERT_TRUE(wait_typed());
  EXPECT_NE(log_text().find("SYS: Automation request: click 100 200"), std::string::npos);
}

TEST_F(ControlsTest, LinkBarShowsTheCreditLabelAndOpensTheHomePage) {
  UrlRecorder recorder;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
  start();
  ASSERT_NE(part<QLabel>("credit_label"), nullptr);
  EXPECT_EQ(part<QLabel>("credit_label")->text().toStdString(), "OSTREL\nVOICE CORE");
  EXPECT_TRUE(ui->findChildren<QLabel*>(QStringLiteral("link_icon")).empty());
  EXPECT_EQ(part("social_bar")->pos(), QPoint(14, ui->H - FOOTER_H - 52));

  click(part<QLabel>("credit_label"));
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  ASSERT_EQ(recorder.urls.size(), 1u);
  EXPECT_EQ(recorder.urls[0], QUrl::fromLocalFile(QString::fromStdString((app() / "README.md").string())));
  EXPECT_EQ(recorder.urls[0].scheme().toStdString(), "file");
}

TEST_F(ControlsTest, LinkBarShowsThreeLogoIconsWhenLogoPngExists) {
  std::filesystem::create_directories(app() / "Icon");
  QImage logo(64, 48, QImage::Format_RGB32);
  logo.fill(QColor(200, 40, 40));
  ASSERT_TRUE(logo.save(QString::fromStdString((app() / "Icon" / "logo.png").string())));
  UrlRecorder recorder;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
  start();
  EXPECT_EQ(find_part(ui.get(), "credit_label"), nullptr);
  const QList<QLabel*> icons = ui->findChildren<QLabel*>(QStringLiteral("link_icon"));
  ASSERT_EQ(icons.size(), 3);
  for (QLabel* icon : icons) EXPECT_EQ(icon->pixmap().size(), QSize(28, 28));
  EXPECT_EQ(icons[0]->pixmap().toImage().pixelColor(14, 14), QColor(200, 40, 40));
  click(icons[2]);
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  EXPECT_EQ(recorder.urls.size(), 1u);
}

TEST_F(ControlsTest, WindowIconIsTheShippedIcon) {
  std::filesystem::create_directories(app() / "Icon");
  QImage icon(32, 32, QImage::Format_ARGB32);
  icon.fill(Qt::cyan);
  ASSERT_TRUE(icon.save(QString::fromStdString((app() / "Icon" / "ostrel.png").string())));
  start();
  EXPECT_FALSE(ui->windowIcon().isNull());
  // The shipped icon is not a logo.png: the credit label shows.
  EXPECT_NE(part<QLabel>("credit_label"), nullptr);
}

// ---------------------------------------------------------------- keyboard

// Every control of the window, reached with Tab from the input bar and used with its keys.
TEST_F(ControlsTest, TabReachesEveryControlInReadingOrderAndKeysUseThem) {
  UrlRecorder recorder;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
  start();
  part<QLineEdit>("input_entry")->setFocus();
  ASSERT_TRUE(wait_until([&] { return part<QLineEdit>("input_entry")->hasFocus(); }));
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
  EXPECT_EQ(tab(), part("shutdown_btn"));
  EXPECT_EQ(tab(), part<QLineEdit>("input_entry"));
  EXPECT_EQ(tab(Qt::ShiftModifier), part("shutdown_btn"));
  EXPECT_EQ(tab(Qt::ShiftModifier), part("pause_btn"));
  press(Qt::Key_Space);
  EXPECT_TRUE(shows_paused());
  press(Qt::Key_Return);
  EXPECT_FALSE(shows_paused());
  EXPECT_EQ(tab(Qt::ShiftModifier), part("mute_btn"));
  press(Qt::Key_Enter);
  EXPECT_TRUE(ui->muted());
  EXPECT_EQ(tab(Qt::ShiftModifier), part<QLabel>("credit_label"));
  press(Qt::Key_Return);
  EXPECT_EQ(recorder.urls.size(), 1u);
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

  // The settings button opens the panel; its tabs and controls follow it in the order shown.
  EXPECT_EQ(tab(Qt::ShiftModifier), part("settings_btn"));
  press(Qt::Key_Space);
  ASSERT_TRUE(part("settings_panel")->isVisible());
  EXPECT_EQ(tab(), part("settings_tab_btn"));
  EXPECT_EQ(tab(), part("debug_tab_btn"));
  press(Qt::Key_Return);
  EXPECT_EQ(shown_tab(), "debug");
  EXPECT_EQ(tab(), part<QTextEdit>("debug_text"));
  EXPECT_EQ(tab(Qt::ShiftModifier), part("debug_tab_btn"));
  EXPECT_EQ(tab(Qt::ShiftModifier), part("settings_tab_btn"));
  press(Qt::Key_Space);
  EXPECT_EQ(shown_tab(), "settings");
  EXPECT_EQ(tab(), part("debug_tab_btn"));
  EXPECT_EQ(tab(), part("api_btn"));
  EXPECT_EQ(tab(), part("sfx_btn"));
  press(Qt::Key_Space);
  EXPECT_EQ(text_of(part("sfx_btn")), "♪ SFX OFF");
  press(Qt::Key_Space);
  EXPECT_EQ(text_of(part("sfx_btn")), "♪ SFX ON");
  EXPECT_EQ(tab(), part<QSlider>("fx_slider"));
  sound->clear();
  for (const auto& [key, level] : {std::pair{Qt::Key_Right, 21}, {Qt::Key_Right, 22}, {Qt::Key_Left, 21}}) {
    press(key);
    EXPECT_EQ(part<QLabel>("fx_level_label")->text().toStdString(), "FX LEVEL  " + std::to_string(level) + "%");
  }
  EXPECT_EQ(sound->count("set_volume"), 3);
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
  ASSERT_TRUE(wait_until([&] { return command_log.size() == 2; }));
  EXPECT_EQ(command_log.values().at(1), "__control_input__ click 5 5");
  EXPECT_EQ(tab(), part<QCheckBox>("weather_check"));
  press(Qt::Key_Space);
  EXPECT_EQ(stored()["weather_auto_detect"], true);
  EXPECT_EQ(tab(), part<QLabel>("credit_label"));

  // The API button opens the setup screen in edit mode; closing it brings the focus back.
  for (int i = 0; i < 8; ++i) tab(Qt::ShiftModifier);
  ASSERT_EQ(QApplication::focusWidget(), part("api_btn"));
  press(Qt::Key_Return);
  ASSERT_NE(ui->setup_screen(), nullptr);
  EXPECT_EQ(QApplication::focusWidget(), on_setup<QLineEdit>("api_entry"));
  ASSERT_NE(on_setup<QPushButton>("setup_close_btn"), nullptr);
  on_setup<QPushButton>("setup_close_btn")->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Return);
  EXPECT_EQ(ui->setup_screen(), nullptr);
  EXPECT_EQ(QApplication::focusWidget(), part("api_btn"));

  // Escape still ends the program from anywhere.
  press(Qt::Key_Escape);
  EXPECT_EQ(sound->count("stop_all"), 1);
}

// ---------------------------------------------------------------- status lines

struct StatusCase {
  const char* name;
  nlohmann::ordered_json config;
  std::string primary;
  std::string secondary;
  // The case's name in test listings and failure reports instead of the record's raw bytes.
  friend void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }
};

class StatusLineTest : public SettingsWindowTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusLineTest, ShowsProviderKeyYouTubeAndAddress) {
  const StatusCase& c = GetParam();
  if (!c.config.empty()) write_config(c.config);
  make_window();
  EXPECT_EQ(part<StatusLabel>("status_primary")->text().toStdString(), c.primary);
  EXPECT_EQ(part<StatusLabel>("status_primary")->toolTip().toStdString(), c.primary);  // the whole line, when it is cut
  EXPECT_EQ(part<StatusLabel>("status_secondary")->text().toStdString(), c.secondary);
  // The panel shows the whole first line, on two lines where one is too narrow: every word is
  // there, nothing is cut off, and each line fits the panel.
  click(part("settings_btn"));
  const QStringList shown = part<StatusLabel>("status_primary")->shown_lines();
  EXPECT_LE(shown.size(), 2);
  const auto words = [](QString text) {
    return text.remove(QStringLiteral("·")).simplified().remove(QLatin1Char(' ')).toStdString();
  };
  // Only an address too long for what is left of the second line is cut at its end (the
  // tooltip holds it whole); the provider, key and YouTube states always show in full.
  std::string seen = words(shown.join(QLatin1Char(' ')));
  const std::string whole = words(QString::fromStdString(c.primary));
  const std::string ellipsis = "…";
  if (seen.size() >= ellipsis.size() && seen.compare(seen.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0) {
    seen.resize(seen.size() - ellipsis.size());
    const size_t address = c.primary.find("URL:");
    ASSERT_NE(address, std::string::npos) << "cut before the address: " << seen;
    EXPECT_GT(seen.size(), words(QString::fromStdString(c.primary.substr(0, address))).size() + 4);
    EXPECT_EQ(whole.substr(0, seen.size()), seen);
  } else {
    EXPECT_EQ(seen, whole);
  }
  for (const QString& line : shown)
    EXPECT_LE(part<StatusLabel>("status_primary")->fontMetrics().horizontalAdvance(line),
              part<StatusLabel>("status_primary")->width());
  // And the second line is painted below the first, not over it or outside the label.
  if (shown.size() == 2) {
    const QImage picture = part<StatusLabel>("status_primary")->grab().toImage();
    const int half = picture.height() / 2;
    EXPECT_GE(text_contrast(picture, QRect(0, half, picture.width(), picture.height() - half)), 4.5);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, StatusLineTest,
    ::testing::Values(
        // google_cloud, the Gemini API itself, needs a key.
        StatusCase{"Default", nlohmann::ordered_json::object(),
                   "Provider: google_cloud  ·  API anahtari eksik  ·  YouTube ayari eksik", "Kanal: @handle girilmedi"},
        StatusCase{"LocalNeedsNoKey", {{"api_provider", "local"}},
                   "Provider: Local (Ollama)  ·  API anahtari gerekli deyil  ·  YouTube ayari eksik",
                   "Kanal: @handle girilmedi"},
        StatusCase{"KeyEntered", {{"gemini_api_key", "AIza-1"}},
                   "Provider: google_cloud  ·  API anahtari girildi  ·  YouTube ayari eksik", "Kanal: @handle girilmedi"},
        StatusCase{"BlankKeyIsMissing", {{"api_provider", "openai"}, {"gemini_api_key", "   "}},
                   "Provider: OpenAI  ·  API anahtari eksik  ·  YouTube ayari eksik", "Kanal: @handle girilmedi"},
        StatusCase{"YouTubeSet",
                   {{"gemini_api_key", "AIza-1"}, {"youtube_api_key", "yt-1"}, {"youtube_channel_handle", " @kanal "}},
                   "Provider: google_cloud  ·  API anahtari girildi  ·  YouTube hazir", "Kanal: @kanal"},
        StatusCase{"HandleWithoutYouTubeKey", {{"youtube_channel_handle", "@kanal"}},
                   "Provider: google_cloud  ·  API anahtari eksik  ·  YouTube ayari eksik", "Kanal: @kanal"},
        StatusCase{"ProviderUrl",
                   {{"api_provider", "openai"}, {"gemini_api_key", "sk-1"}, {"api_provider_url", "  http://127.0.0.1:9/v1 "}},
                   "Provider: OpenAI  ·  API anahtari girildi  ·  YouTube ayari eksik  ·  URL: http://127.0.0.1:9/v1",
                   "Kanal: @handle girilmedi"},
        StatusCase{"UnknownProviderShowsItsKey", {{"api_provider", "my_own"}},
                   "Provider: my_own  ·  API anahtari gerekli deyil  ·  YouTube ayari eksik", "Kanal: @handle girilmedi"}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

}  // namespace ostrel::testing

#include "settings_controls_test.moc"
