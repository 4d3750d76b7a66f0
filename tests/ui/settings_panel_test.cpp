// The settings button and panel: its tabs, the debug log, the effects switch and level, the
// voice, the automation and weather switches and the status lines, on the offscreen window.
#include <QAbstractItemView>

#include <cmath>

#include "ui/settings_test_support.h"

namespace ostrel::testing {

using SettingsPanelTest = ControlsTest;

TEST_F(SettingsPanelTest, SettingsButtonOpensThePanelAndTabsSwitchBodies) {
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
           part("api_btn"), part("sfx_btn"), part<QSlider>("fx_slider"), part<QSlider>("voice_slider"),
           part<QComboBox>("voice_menu"), part<QCheckBox>("automation_check"), part<QLineEdit>("automation_entry"),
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

TEST_F(SettingsPanelTest, DebugTabShowsTheDebugLog) {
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

TEST_F(SettingsPanelTest, EveryStepOfTheLevelSliderSetsTheVolume) {
  auto recording = std::make_unique<VolumeRecordingSound>();
  VolumeRecordingSound* volume_sound = recording.get();
  OstrelUI::Options options;
  options.sound = std::move(recording);
  options.exit_process = [](int) {};
  ui = std::make_unique<OstrelUI>(std::move(options));
  ui->canvas()->stop_frames();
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

// The voice level is the assistant's own: it starts from the stored value, is saved at every
// step, reaches the session through the window at once, and leaves the effects' level alone.
TEST_F(SettingsPanelTest, VoiceLevelIsStoredAndSeparateFromTheEffectsLevel) {
  auto recording = std::make_unique<VolumeRecordingSound>();
  VolumeRecordingSound* volume_sound = recording.get();
  write_ready_config({{"voice_volume", 70}});
  OstrelUI::Options options;
  options.sound = std::move(recording);
  options.exit_process = [](int) {};
  ui = std::make_unique<OstrelUI>(std::move(options));
  ui->canvas()->stop_frames();
  ui->settings()->set_open(true);
  QSlider* voice = part<QSlider>("voice_slider");
  EXPECT_EQ(voice->value(), 70);
  EXPECT_EQ(part<QLabel>("voice_level_label")->text().toStdString(), "VOICE LEVEL  70%");
  EXPECT_DOUBLE_EQ(ui->voice_volume(), 0.7);

  voice->setFocus();
  QTest::keyClick(voice, Qt::Key_PageDown);
  EXPECT_EQ(part<QLabel>("voice_level_label")->text().toStdString(), "VOICE LEVEL  60%");
  EXPECT_DOUBLE_EQ(ui->voice_volume(), 0.6);
  EXPECT_EQ(stored()["voice_volume"], 60);
  EXPECT_TRUE(volume_sound->volumes.empty()) << "the voice level moved the effects' level";
  EXPECT_EQ(part<QSlider>("fx_slider")->value(), 20);

  // Not a number in the file: full level.
  write_ready_config({{"voice_volume", "yüksek"}});
  start();
  EXPECT_EQ(part<QSlider>("voice_slider")->value(), 100);
  EXPECT_DOUBLE_EQ(ui->voice_volume(), 1.0);
}

TEST_F(SettingsPanelTest, VoiceMenuShowsAnUnknownNameAndSavesEveryPick) {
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

TEST_F(SettingsPanelTest, VoiceMenuStartsAtTheStoredVoice) {
  write_ready_config({{"voice", "Kore"}});
  start();
  EXPECT_EQ(part<QComboBox>("voice_menu")->currentText().toStdString(), "Kore");
  EXPECT_EQ(part<QComboBox>("voice_menu")->count(), 8);
}

TEST_F(SettingsPanelTest, BargeInMenuStartsAtTheStoredChoiceAndSavesEachPick) {
  // Nothing stored, or a value the program does not know: off.
  for (const char* stored : {"", "always"}) {
    write_ready_config(*stored ? ordered_json{{"barge_in", stored}} : ordered_json::object());
    start();
    EXPECT_EQ(part<QComboBox>("barge_in_menu")->currentIndex(), 0) << stored;
    EXPECT_EQ(part<QComboBox>("barge_in_menu")->currentText().toStdString(), "Kapalı");
  }
  write_ready_config({{"barge_in", "speakers"}});
  start();
  ui->settings()->set_open(true);
  QComboBox* menu = part<QComboBox>("barge_in_menu");
  ASSERT_EQ(menu->count(), 3);
  EXPECT_EQ(menu->currentIndex(), 2);
  EXPECT_TRUE(menu->isVisible());
  EXPECT_TRUE(ui->settings()->rect().contains(menu->mapTo(ui->settings(), menu->rect().bottomRight())))
      << "the menu is cut off by the panel";
  // The keyboard: Up picks headphones, and it is saved at once.
  menu->setFocus();
  QTest::keyClick(menu, Qt::Key_Up);
  EXPECT_EQ(stored()["barge_in"], "headphones");
  QTest::keyClick(menu, Qt::Key_Up);
  EXPECT_EQ(stored()["barge_in"], "off");
  EXPECT_EQ(stored()["gemini_api_key"], "AIza-test-key");  // the rest of the file is kept
}

TEST_F(SettingsPanelTest, CheckBoxesStartFromTheConfigurationAndSaveEachChange) {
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

TEST_F(SettingsPanelTest, ASettingThatCannotBeWrittenIsReported) {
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

TEST_F(SettingsPanelTest, AutomationRunChecksTheStoredSwitchAndSendsOneTypedCommand) {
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
        StatusCase{"LocalNeedsNoKey",
                   {{"api_provider", "local"}},
                   "Provider: Local (Ollama)  ·  API anahtari gerekli deyil  ·  YouTube ayari eksik",
                   "Kanal: @handle girilmedi"},
        StatusCase{"KeyEntered",
                   {{"gemini_api_key", "AIza-1"}},
                   "Provider: google_cloud  ·  API anahtari girildi  ·  YouTube ayari eksik",
                   "Kanal: @handle girilmedi"},
        StatusCase{"BlankKeyIsMissing",
                   {{"api_provider", "openai"}, {"gemini_api_key", "   "}},
                   "Provider: OpenAI  ·  API anahtari eksik  ·  YouTube ayari eksik",
                   "Kanal: @handle girilmedi"},
        StatusCase{"YouTubeSet",
                   {{"gemini_api_key", "AIza-1"}, {"youtube_api_key", "yt-1"}, {"youtube_channel_handle", " @kanal "}},
                   "Provider: google_cloud  ·  API anahtari girildi  ·  YouTube hazir",
                   "Kanal: @kanal"},
        StatusCase{"HandleWithoutYouTubeKey",
                   {{"youtube_channel_handle", "@kanal"}},
                   "Provider: google_cloud  ·  API anahtari eksik  ·  YouTube ayari eksik",
                   "Kanal: @kanal"},
        StatusCase{
            "ProviderUrl",
            {{"api_provider", "openai"}, {"gemini_api_key", "sk-1"}, {"api_provider_url", "  http://127.0.0.1:9/v1 "}},
            "Provider: OpenAI  ·  API anahtari girildi  ·  YouTube ayari eksik  ·  URL: http://127.0.0.1:9/v1",
            "Kanal: @handle girilmedi"},
        StatusCase{"UnknownProviderShowsItsKey",
                   {{"api_provider", "my_own"}},
                   "Provider: my_own  ·  API anahtari gerekli deyil  ·  YouTube ayari eksik",
                   "Kanal: @handle girilmedi"}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

}  // namespace ostrel::testing
