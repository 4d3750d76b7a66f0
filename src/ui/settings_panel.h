#pragma once
// The settings panel: the "SYSTEM SETTINGS" button in the window's top-left corner and the panel
// it opens, with a settings tab (API button, effects switch, status lines, effects level, voice,
// automation, weather and confirmation switches), a debug tab (the debug log) and an audio tab
// (the microphone and the speaker, with the microphone's level: device_picker.h).
//
// The panel reads and writes the stored configuration itself; what the rest of the program must
// act on it reports through its signals (the window turns them into sound changes and session
// callbacks). A setting that cannot be written is reported as an "ERR:" line by log_line, and the
// choice holds for this run. UI thread only.
#include <QFrame>
#include <QString>
#include <QUrl>

#include <array>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

class QCheckBox;
class QComboBox;
class QFont;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTextEdit;

namespace ostrel {

class DevicePicker;
class HudButton;
class StatusLabel;

// The voices the voice menu offers, in this order.
inline constexpr std::array<const char*, 8> VOICES{"Charon", "Puck", "Aoede", "Kore",
                                                   "Fenrir", "Leda", "Orus",  "Zephyr"};

// Height of the settings panel. The panel of 292 px leaves a 204-px body, and the automation,
// weather and confirmation controls and the barge-in menu sit at 212 px and lower inside it;
// this height shows all of them.
inline constexpr int SETTINGS_PANEL_H = 484;

// The prefix of an automation request sent as a typed command.
inline constexpr const char* CONTROL_INPUT_PREFIX = "__control_input__ ";

// The two status lines of the settings panel for a configuration map and a provider registry.
// `key_needed` says whether the configured provider needs an API key.
struct SettingsStatusLines {
  std::string primary;
  std::string secondary;
};
SettingsStatusLines settings_status_lines(const nlohmann::ordered_json& config, const nlohmann::ordered_json& providers,
                                          bool key_needed);

// A drop-down menu with a hand cursor whose list shows the menu's font; its owner styles it.
QComboBox* make_hud_menu(QWidget* parent, const QString& name, const QFont& font);
// The look of the panel's drop-down menus (the voice, the audio devices).
void style_hud_menu(QComboBox* menu);

// The reader's pattern for a configuration value: the stored text, or `fallback` when the
// value is missing, null, not a text or empty.
std::string config_text(const nlohmann::ordered_json& config, const std::string& key, const std::string& fallback = "");

class SettingsPanel : public QFrame {
  Q_OBJECT

 public:
  // The panel, hidden, and its button, both children of `window` (the button placed in its
  // corner). `fx_level` is the effects level shown at start (0-100).
  SettingsPanel(QWidget* window, int fx_level);

  bool is_open() const { return _settings_open; }
  void set_open(bool open);
  void toggle() { set_open(!_settings_open); }
  // "settings", "debug" or "audio"; anything else selects "settings". The open panel shows the tab.
  void set_tab(const std::string& tab);
  DevicePicker* device_picker() const { return _audio_body; }

  bool effects_on() const { return _sfx_on; }
  // The voice chosen (stored, or picked since); a stored name outside VOICES is kept as it is.
  std::string voice() const { return _current_voice; }

  // Reads the configuration again into the status lines.
  void refresh_status();
  // The voice level the slider shows, in percent.
  int voice_level() const;
  // Adds a line to the debug log (kept to the newest 160), stamped with the time of day.
  void add_debug_entry(const std::string& text, const std::string& level);

  // Its controls that Tab reaches, in reading order: the button, then the open panel's.
  std::vector<QWidget*> focus_chain() const;

 signals:
  void effects_toggled(bool on);
  void volume_changed(double fraction);
  void voice_volume_changed(double fraction);  // saved as voice_volume (0-100) already
  void voice_selected(const QString& voice);
  void api_settings_requested();
  // The automation entry's actions, run while automation is enabled in the stored settings.
  void automation_requested(const QString& actions);
  // A line for the conversation log ("SYS: ..." or "ERR: ...").
  void log_line(const QString& line);

 private:
  void _build_settings_panel();
  void _build_audio_tab();      // the audio tab's button and body
  void _build_settings_body();  // the settings tab's controls, each group below
  void _build_automation_controls(QWidget* body, const nlohmann::ordered_json& config);  // and the weather switch
  void _build_voice_menu(QWidget* body);
  // "Konuşurken sözümü kesebileyim": off, with headphones or with speakers, saved as barge_in.
  void _build_barge_in_menu(QWidget* body, const nlohmann::ordered_json& config);
  void _build_effects_controls(QWidget* body);  // the effects switch and level, the API button
  void _layout_settings_controls();
  void _draw_settings_button();
  void _draw_settings_tabs();
  void _draw_sfx_button();
  void _show_settings_tab();
  void _render_debug_logs();
  void _on_volume_change(int value);
  void _on_voice_select(const QString& voice);
  void _on_run_automation();
  bool _save_setting(const nlohmann::ordered_json& updates);

  bool _settings_open = false;
  std::string _settings_tab = "settings";
  bool _sfx_on = true;
  std::string _current_voice = "Charon";
  std::deque<std::pair<std::string, std::string>> _debug_entries;  // (level, line)

  HudButton* _button = nullptr;
  QLabel* _title = nullptr;
  HudButton* _settings_tab_btn = nullptr;
  HudButton* _debug_tab_btn = nullptr;
  HudButton* _audio_tab_btn = nullptr;
  DevicePicker* _audio_body = nullptr;
  QFrame* _settings_body = nullptr;
  QFrame* _debug_body = nullptr;
  QTextEdit* _debug_text = nullptr;
  HudButton* _api_btn = nullptr;
  HudButton* _sfx_btn = nullptr;
  StatusLabel* _status_primary = nullptr;
  StatusLabel* _status_secondary = nullptr;
  QLabel* _sfx_label = nullptr;
  QLabel* _fx_level_label = nullptr;
  QSlider* _fx_slider = nullptr;
  QLabel* _voice_level_label = nullptr;
  QSlider* _voice_slider = nullptr;
  QLabel* _voice_label = nullptr;
  QComboBox* _voice_menu = nullptr;
  QLabel* _barge_in_label = nullptr;
  QComboBox* _barge_in_menu = nullptr;
  QCheckBox* _automation_check = nullptr;
  QLineEdit* _automation_entry = nullptr;
  QPushButton* _automation_run_btn = nullptr;
  QCheckBox* _weather_check = nullptr;
  QCheckBox* _confirm_check = nullptr;
};

}  // namespace ostrel
