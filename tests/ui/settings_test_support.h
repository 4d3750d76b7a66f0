#pragma once
// The settings panel and setup screen tests: a window built on demand (after a test has written
// the configuration it starts from), its own application and data folders, the Secret Service
// out of reach so API keys go to the credential store's file fallback in the data folder.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>

#include <atomic>
#include <nlohmann/json.hpp>

#include "store/app_config.h"
#include "store/providers.h"
#include "ui/hud_button.h"
#include "ui/hud_test_support.h"
#include "ui/settings_panel.h"
#include "ui/setup_screen.h"

namespace ostrel::testing {

// Calls of a window callback: the argument and whether it ran off the UI thread.
template <class Arg>
class CallbackLog {
 public:
  std::function<void(Arg)> recorder() {
    return [this](Arg value) {
      std::lock_guard<std::mutex> guard(lock_);
      values_.push_back(value);
      off_ui_thread_.push_back(QThread::currentThread() != qApp->thread());
    };
  }
  std::vector<Arg> values() {
    std::lock_guard<std::mutex> guard(lock_);
    return values_;
  }
  bool all_off_ui_thread() {
    std::lock_guard<std::mutex> guard(lock_);
    return std::all_of(off_ui_thread_.begin(), off_ui_thread_.end(), [](bool b) { return b; });
  }
  size_t size() {
    std::lock_guard<std::mutex> guard(lock_);
    return values_.size();
  }

 private:
  std::mutex lock_;
  std::vector<Arg> values_;
  std::vector<bool> off_ui_thread_;
};

// Every text of the open setup screen is whole: a label's text fits its width (a wrapped one
// its height too) and a button's its face; inside the form nothing reaches past the view's
// sides (the form scrolls only up and down), outside it everything lies in the frame, which
// lies in the window; the save button and the word that Enter saves stay outside what scrolls.
inline void expect_setup_texts_whole(SetupScreen* setup) {
  const auto placed = [](QWidget* widget, QWidget* in) {
    return QRect(widget->mapTo(in, QPoint(0, 0)), widget->size());
  };
  EXPECT_TRUE(setup->parentWidget()->rect().contains(setup->geometry())) << "the frame lies inside the window";
  auto* scroll = setup->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  QWidget* view = scroll->viewport();
  for (QWidget* widget : setup->findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(setup)) continue;
    QString text;
    bool whole = true;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      text = label->text();
      whole = label->wordWrap() ? label->heightForWidth(label->width()) <= label->height()
                                : label->fontMetrics().horizontalAdvance(text) <= label->contentsRect().width();
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
      text = button->text();
      whole = button->fontMetrics().horizontalAdvance(text) <= button->contentsRect().width();
    } else {
      continue;
    }
    EXPECT_TRUE(whole) << text.toStdString();
    if (view->isAncestorOf(widget)) {
      const QRect at = placed(widget, view);
      EXPECT_TRUE(at.left() >= 0 && at.right() < view->width()) << text.toStdString();
    } else {
      EXPECT_TRUE(setup->rect().contains(placed(widget, setup))) << text.toStdString();
    }
  }
  for (const char* name : {"setup_save_btn", "setup_enter_hint"}) {
    auto* widget = setup->findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_NE(widget, nullptr) << name;
    EXPECT_TRUE(widget->isVisible()) << name;
    EXPECT_FALSE(view->isAncestorOf(widget)) << name << " scrolls away";
  }
}

class SettingsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("OSTREL_APP_DIR", app().string());
    env.set("APPDATA", (dir / "appdata").string());
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
    env.unset("DISPLAY");
    std::filesystem::create_directories(app() / "core");
    std::filesystem::create_directories(dir / "appdata");
  }
  void TearDown() override { ui.reset(); }

  std::filesystem::path app() const { return dir / "app"; }
  std::filesystem::path config_file() const { return dir / "appdata" / "OstrelAssistant" / "config" / "api_keys.json"; }

  // A configuration as a file written by hand (keys in the file are read as they are).
  void write_config(const nlohmann::ordered_json& config) {
    std::filesystem::create_directories(config_file().parent_path());
    write_text(config_file(), config.dump(4));
  }

  // A configuration in which the gate is open from the start.
  void write_ready_config(nlohmann::ordered_json extra = nlohmann::ordered_json::object()) {
    nlohmann::ordered_json config = {{"gemini_api_key", "AIza-test-key"}};
    config.update(extra);
    write_config(config);
  }

  void make_window() {
    ui = make_recorded_window(sound, exit_status);
    ui->canvas()->stop_frames();
  }

  bool wait_typed(int timeout_ms = 10000) {
    return wait_until([this] { return !ui->conversation_log()->busy(); }, timeout_ms);
  }

  // The log as typed so far.
  std::string log_text() const { return ui->conversation_log()->text().toStdString(); }

  static void click(QWidget* widget, QPoint at = QPoint()) {
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at.isNull() ? widget->rect().center() : at);
  }

  // A part of the window by its object name (fails the test when it is missing).
  template <class T = QWidget>
  T* part(const char* name) const {
    T* widget = find_part<T>(ui.get(), name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  // A field or button of the open setup screen by its object name; nullptr without a screen.
  template <class T = QWidget>
  T* on_setup(const char* name) const {
    SetupScreen* screen = ui->setup_screen();
    return screen ? find_part<T>(screen, name) : nullptr;
  }

  // Whether the control row shows the window paused.
  bool shows_paused() const { return text_of(part("pause_btn")) == "▶ RESUME"; }

  static const HudButtonLook& look(QWidget* button) { return static_cast<HudButton*>(button)->look(); }
  static std::string text_of(QWidget* button) { return look(button).texts.at(0).text.toStdString(); }

  TempDir dir;
  ScopedEnv env;
  RecordingSound* sound = nullptr;
  std::optional<int> exit_status;
  std::unique_ptr<OstrelUI> ui;
};

// A window with a stored key, full screen, with recording callbacks installed by start().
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
  std::string shown_tab() {
    if (part("debug_body")->isVisible()) return "debug";
    return part("audio_body")->isVisible() ? "audio" : "settings";
  }

  CallbackLog<bool> pause_log;
  CallbackLog<bool> effects_log;
  CallbackLog<std::string> command_log;
  CallbackLog<std::string> voice_log;
};

}  // namespace ostrel::testing
