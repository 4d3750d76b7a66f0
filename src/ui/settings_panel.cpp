// The settings button and panel: building, drawing, the two tabs, the controls of the settings
// body and the debug log.
#include "ui/settings_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTextEdit>
#include <QTime>

#include <algorithm>
#include <cmath>

#include "platform/text.h"
#include "store/app_config.h"
#include "store/providers.h"
#include "ui/device_picker.h"
#include "ui/hud_button.h"
#include "ui/hud_palette.h"
#include "ui/hud_widgets.h"
#include "ui/status_label.h"

namespace ostrel {

// ---------------------------------------------------------------- pure helpers

std::string config_text(const ordered_json& config, const std::string& key, const std::string& fallback) {
  // Four cases end in the fallback: a config that is not an object, a missing key, a value of
  // another type, and an empty string. A caller therefore cannot tell an empty entry from an
  // absent one.
  if (!config.is_object()) return fallback;
  const auto it = config.find(key);
  if (it == config.end() || !it->is_string()) return fallback;
  std::string value = it->get<std::string>();
  // A string made only of spaces still counts as a value here, which is why callers that care add
  // trim() or blank().
  return value.empty() ? fallback : value;
}

namespace {

bool blank(const std::string& text) { return trim(text).empty(); }

}  // namespace

// Works only on its arguments and does no loading itself; refresh_status supplies the loaded data.
// An id without a usable entry in providers is shown as it is: "acme" gives "Provider: acme"
// followed by the key and YouTube states.
SettingsStatusLines settings_status_lines(const ordered_json& config, const ordered_json& providers, bool key_needed) {
  const std::string provider = config_text(config, "api_provider", "google_cloud");
  const std::string provider_url = trim(config_text(config, "api_provider_url"));

  std::string provider_name = provider;
  if (providers.is_object()) {
    const auto entry = providers.find(provider);
    if (entry != providers.end() && entry->is_object()) {
      const auto name = entry->find("name");
      // The checks run in this order because each one protects the next: get<std::string>() throws
      // on a value that is not a string, and an empty name would leave the line without a
      // provider.
      if (name != entry->end() && name->is_string() && !name->get<std::string>().empty())
        provider_name = name->get<std::string>();
    }
  }

  // Only whether a key is present goes into the text, never the key itself. A key of nothing but
  // blanks counts as missing.
  std::string key_status = "API anahtari gerekli deyil";
  if (key_needed)
    key_status = blank(config_text(config, "gemini_api_key")) ? "API anahtari eksik" : "API anahtari girildi";

  // Trimmed once for both lines, so a handle of spaces makes the YouTube state incomplete and also
  // brings up the "not entered" text in the second line.
  const std::string handle = trim(config_text(config, "youtube_channel_handle"));
  const bool youtube_ready = !blank(config_text(config, "youtube_api_key")) && !handle.empty();

  SettingsStatusLines lines;
  lines.primary = "Provider: " + provider_name + "  ·  " + key_status + "  ·  " +
                  (youtube_ready ? "YouTube hazir" : "YouTube ayari eksik");
  if (!provider_url.empty()) lines.primary += "  ·  URL: " + provider_url;
  lines.secondary = "Kanal: " + (handle.empty() ? std::string("@handle girilmedi") : handle);
  return lines;
}

// The numbered markers are filled in one arg() call, so one colour can serve several rules: %1 is
// the text colour at rest and the background under the mouse.
void style_hud_menu(QComboBox* menu) {
  menu->setStyleSheet(QStringLiteral("QComboBox { color: %1; background: %2; border: 1px solid %3; padding: 0 8px; }"
                                     "QComboBox:focus { border: 1px solid %1; }"
                                     "QComboBox:hover, QComboBox:on { color: %4; background: %1; }"
                                     "QComboBox:disabled { color: %5; }"
                                     "QComboBox QAbstractItemView { color: %1; background: %2; border: 1px solid %3; "
                                     "selection-color: %4; selection-background-color: %1; outline: none; }")
                          .arg(hex(C_PRI), hex(C_PANEL), hex(C_MID), hex(C_BG), hex(C_HINT)));
  // The sheet above has no rule for placeholder text, so its colour goes through the palette. The
  // voice menu needs it, because it shows a stored voice that is not in its list as a placeholder.
  QPalette pal = menu->palette();
  pal.setColor(QPalette::PlaceholderText, qcolor(C_PRI));
  menu->setPalette(pal);
}

// Sets name, font, cursor and popup list but no colours. The caller has to add those, with
// style_hud_menu or by copying the style sheet of a menu that already has them.
QComboBox* make_hud_menu(QWidget* parent, const QString& name, const QFont& font) {
  auto* menu = new QComboBox(parent);
  menu->setObjectName(name);
  menu->setFont(font);
  menu->setCursor(Qt::PointingHandCursor);
  // The popup is a widget of its own and gets the font explicitly. setView hands the list over to
  // the combo box, so nobody else may delete it.
  auto* list = new QListView(menu);
  list->setFont(font);
  menu->setView(list);
  return menu;
}

namespace {

constexpr const char* PANEL_BG = "#041111";
// The oldest entries are dropped beyond this count. Every new entry rebuilds the whole text area,
// so the limit also bounds the work for one entry.
constexpr size_t DEBUG_ENTRY_LIMIT = 160;

// The button and the panel, in window coordinates.
constexpr QRect BUTTON_RECT(14, 12, 250, 46);
// BODY_RECT below follows from this size: 320 - 24 = 296 wide, which leaves 12 on either side, and
// a top of 76 with a height of SETTINGS_PANEL_H - 88 leaves 12 at the bottom.
constexpr QRect PANEL_RECT(14, HDR_H + 10, 320, SETTINGS_PANEL_H);
// The bodies, in panel coordinates.
constexpr QRect BODY_RECT(12, 76, PANEL_RECT.width() - 24, SETTINGS_PANEL_H - 88);

// A frame filled with one colour; an optional 1-px border.
QFrame* make_frame(QWidget* parent, const QString& name, const char* background, const char* border = nullptr) {
  // The style rule selects by object name, so it reaches this frame only. A plain QFrame rule
  // would also put the background and border on the frames and labels inside it, as QLabel is a
  // QFrame too.
  auto* frame = new QFrame(parent);
  frame->setObjectName(name);
  frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: %3; }")
                           .arg(name, hex(background),
                                border ? QStringLiteral("1px solid %1").arg(hex(border)) : QStringLiteral("none")));
  return frame;
}

QCheckBox* make_check_box(QWidget* parent, const QString& name, const QString& text, bool checked) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(name);
  box->setFont(font_body(10));
  box->setCursor(Qt::PointingHandCursor);
  QPalette pal = box->palette();
  pal.setColor(QPalette::WindowText, qcolor(C_TEXT));
  pal.setColor(QPalette::Window, qcolor(PANEL_BG));
  pal.setColor(QPalette::Base, qcolor(C_DIM));   // the check mark's field
  pal.setColor(QPalette::Text, qcolor(C_TEXT));  // the check mark
  pal.setColor(QPalette::Button, qcolor(C_DIM));
  box->setPalette(pal);
  // Set before the caller connects toggled, so showing the stored state does not write it back to
  // the configuration.
  box->setChecked(checked);
  return box;
}

// The stored voice level in percent: 100 when missing or not a number.
int config_voice_level(const ordered_json& config) {
  // Whole numbers and fractions are both accepted, limited to 0..100 and then cut to an integer:
  // -5 gives 0, 42.9 gives 42 and 250 gives 100.
  const auto it = config.find("voice_volume");
  if (it == config.end() || !it->is_number()) return 100;
  return static_cast<int>(std::clamp(it->get<double>(), 0.0, 100.0));
}

// Only a JSON true counts. A missing key, the number 1 and the string "true" all read as off.
bool config_flag(const ordered_json& config, const char* key) {
  const auto it = config.find(key);
  return it != config.end() && it->is_boolean() && it->get<bool>();
}

// A failed load ends like a missing, empty or non-text entry, with the same default. The name
// appears twice because an exception skips config_text and its fallback.
std::string load_voice() {
  try {
    return config_text(load_app_config(), "voice", "Charon");
  } catch (const std::exception&) {
    return "Charon";
  }
}

// The comparison is exact, so levels must arrive in upper case; add_debug_entry sees to that. Any
// level other than ERROR and WARN takes the normal text colour.
QTextCharFormat debug_format(const std::string& level) {
  QTextCharFormat format;
  format.setForeground(qcolor(level == "ERROR" ? C_RED : level == "WARN" ? C_GOLD : C_TEXT));
  return format;
}

// Writes through a cursor of its own rather than the one the widget shows, and passes the format
// with each insertion, so one entry's colour does not depend on the entry before it.
void append_at_end(QTextEdit* area, const QString& text, const QTextCharFormat& format) {
  QTextCursor cursor(area->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text, format);
}

}  // namespace

// ---------------------------------------------------------------- building

SettingsPanel::SettingsPanel(QWidget* window, int fx_level) : QFrame(window) {
  // Has to come first: _build_voice_menu, reached through _build_settings_body, picks the shown
  // entry from this value.
  _current_voice = load_voice();

  // The button that opens and closes the panel, placed once, under the panel in the stacking order.
  _button = new HudButton(BUTTON_RECT.size(), window);
  _button->setObjectName(QStringLiteral("settings_btn"));
  _button->move(BUTTON_RECT.topLeft());
  _button->stackUnder(this);
  connect(_button, &HudButton::clicked, this, [this] { toggle(); });
  _draw_settings_button();

  // The panel with its title, tabs and the two bodies, hidden until opened.
  setObjectName(QStringLiteral("settings_panel"));
  setStyleSheet(
      QStringLiteral("QFrame#settings_panel { background: %1; border: 1px solid %2; }").arg(hex(PANEL_BG), hex(C_MID)));
  // Qt shows a child together with its window unless it was hidden explicitly, so without this the
  // panel would be open from the start.
  hide();
  setGeometry(PANEL_RECT);
  // This order is required: the settings body's controls take _settings_body as their parent, and
  // that frame is created in _build_settings_panel.
  _build_settings_panel();
  _build_settings_body();

  // The label is filled by hand because the slider's signal is not connected yet and so cannot do
  // it.
  _fx_level_label->setText(QStringLiteral("FX LEVEL  %1%").arg(fx_level));
  _fx_slider->setValue(std::clamp(fx_level, 0, 100));
  // Connected after the start value: every later step, dragged or clicked, reaches volume_changed.
  connect(_fx_slider, &QSlider::valueChanged, this, [this](int value) { _on_volume_change(value); });
  const int voice_level = config_voice_level(load_app_config());
  _voice_level_label->setText(QStringLiteral("VOICE LEVEL  %1%").arg(voice_level));
  // Also before its connection: the handler below saves and emits, and merely showing the stored
  // level must do neither.
  _voice_slider->setValue(voice_level);
  connect(_voice_slider, &QSlider::valueChanged, this, [this](int value) {
    const int level = std::clamp(value, 0, 100);
    _voice_level_label->setText(QStringLiteral("VOICE LEVEL  %1%").arg(level));
    // The text changes length, from "5%" to "100%" for instance, and a label keeps its old size
    // until it is adjusted, which would cut off the longer text.
    _voice_level_label->adjustSize();
    // Stored as a percentage but emitted as a fraction: 65 is saved as 65 and sent as 0.65. Every
    // slider step saves, and the signal goes out even when saving failed, so the level still
    // applies to the running program.
    _save_setting({{"voice_volume", level}});
    emit voice_volume_changed(level / 100.0);
  });

  // Runs after the level labels have their texts, because it sizes them to their content and they
  // are built empty.
  _layout_settings_controls();
  _draw_settings_tabs();
  _render_debug_logs();
  refresh_status();
  _show_settings_tab();
}

void SettingsPanel::_build_settings_panel() {
  _title = make_hud_label(this, QStringLiteral("SETTINGS"), C_PRI, PANEL_BG, font_display(11));
  _title->adjustSize();
  _title->move(14, 12);
  _settings_tab_btn = new HudButton(QSize(108, 28), this);
  _settings_tab_btn->setObjectName(QStringLiteral("settings_tab_btn"));
  // The three tab buttons leave gaps of 8: 14 + 108 + 8 = 130 for the debug tab and 130 + 96 + 8 =
  // 234 for the audio tab, which ends at 306, 14 short of the panel's right edge.
  _settings_tab_btn->move(14, 40);
  connect(_settings_tab_btn, &HudButton::clicked, this, [this] { set_tab("settings"); });
  _debug_tab_btn = new HudButton(QSize(96, 28), this);
  _debug_tab_btn->setObjectName(QStringLiteral("debug_tab_btn"));
  _debug_tab_btn->move(130, 40);
  connect(_debug_tab_btn, &HudButton::clicked, this, [this] { set_tab("debug"); });
  _settings_body = make_frame(this, QStringLiteral("settings_body"), PANEL_BG);
  _debug_body = make_frame(this, QStringLiteral("debug_body"), PANEL_BG);
  // All the bodies occupy the same rectangle, so only one may be visible at a time;
  // _show_settings_tab keeps it that way.
  _settings_body->setGeometry(BODY_RECT);
  _debug_body->setGeometry(BODY_RECT);
  // The picker must exist before the constructor reaches _show_settings_tab, which uses
  // _audio_body without a null check, as set_open and focus_chain do.
  _build_audio_tab();

  // The settings body's labels and status lines.
  _sfx_label = make_hud_label(_settings_body, QStringLiteral("SFX"), C_HINT, PANEL_BG, font_body_bold(8));
  _sfx_label->setObjectName(QStringLiteral("sfx_label"));
  // The first line may wrap once, so the YouTube state and the address are never cut off.
  _status_primary = new StatusLabel(_settings_body, qcolor(C_TEXT), qcolor(PANEL_BG), font_body_bold(9), 2);
  _status_primary->setObjectName(QStringLiteral("status_primary"));
  _status_secondary = new StatusLabel(_settings_body, qcolor(C_HINT), qcolor(PANEL_BG), font_body(9), 1);
  _status_secondary->setObjectName(QStringLiteral("status_secondary"));

  // The debug body's text area; the debug log renders into it.
  _debug_text = new QTextEdit(_debug_body);
  _debug_text->setObjectName(QStringLiteral("debug_text"));
  _debug_text->setReadOnly(true);
  _debug_text->setFont(font_body(10));
  _debug_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  _debug_text->setLineWrapMode(QTextEdit::WidgetWidth);
  _debug_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Hiding the bar does not disable it: the keys still scroll, and _render_debug_logs moves it to
  // the end.
  _debug_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Reached by Tab too, so the keys (arrows, Page Up and Down) scroll the entries.
  _debug_text->setFocusPolicy(Qt::StrongFocus);
  _debug_text->document()->setDocumentMargin(0);
  _debug_text->setStyleSheet(QStringLiteral("QTextEdit#debug_text { background: #020a0a; color: %1; "
                                            "border: 1px solid %2; padding: 10px; }"
                                            "QTextEdit#debug_text:focus { border: 1px solid %3; }")
                                 .arg(hex(C_TEXT), hex(C_DIM), hex(C_PRI)));
  // Coordinates are relative to _debug_body, hence 0, 0 rather than BODY_RECT's own corner.
  _debug_text->setGeometry(0, 0, BODY_RECT.width(), BODY_RECT.height());
}

void SettingsPanel::_build_audio_tab() {
  _audio_tab_btn = new HudButton(QSize(72, 28), this);
  _audio_tab_btn->setObjectName(QStringLiteral("audio_tab_btn"));
  _audio_tab_btn->move(234, 40);
  connect(_audio_tab_btn, &HudButton::clicked, this, [this] { set_tab("audio"); });
  _audio_body = new DevicePicker(this);
  _audio_body->setGeometry(BODY_RECT);
  // Signal to signal: the picker's lines leave as the panel's own log_line, so a listener needs to
  // connect to the panel only.
  connect(_audio_body, &DevicePicker::log_line, this, &SettingsPanel::log_line);
}

void SettingsPanel::_build_settings_body() {
  QWidget* body = _settings_body;
  const ordered_json config = load_app_config();
  // In reading order, which is also the order Tab visits them.
  _build_automation_controls(body, config);
  // The voice menu must also precede the barge-in menu for a technical reason: the latter copies
  // its style sheet from _voice_menu.
  _build_voice_menu(body);
  _build_effects_controls(body);
  _build_barge_in_menu(body, config);
}

void SettingsPanel::_build_barge_in_menu(QWidget* body, const ordered_json& config) {
  // The stored values, in the menu's order; anything else shows the first.
  static constexpr std::array<std::pair<const char*, const char*>, 3> CHOICES{
      {{"off", "Kapalı"}, {"headphones", "Kulaklıkla"}, {"speakers", "Hoparlörle (yankı giderilirse)"}}};
  _barge_in_label =
      make_hud_label(body, QStringLiteral("Konuşurken sözümü kesebileyim"), C_HINT, PANEL_BG, font_body_bold(8));
  _barge_in_label->setObjectName(QStringLiteral("barge_in_label"));
  _barge_in_menu = make_hud_menu(body, QStringLiteral("barge_in_menu"), font_body(10));
  // Each item carries the stored value as its data beside the visible text. The lookup and the
  // saving use the data, so the wording can change without touching saved configurations. The
  // visible texts hold Turkish letters, hence fromUtf8.
  for (const auto& [stored, shown] : CHOICES) _barge_in_menu->addItem(QString::fromUtf8(shown), QString(stored));
  _barge_in_menu->setStyleSheet(_voice_menu->styleSheet());
  const std::string current = config_text(config, BARGE_IN_KEY, "off");
  // findData returns -1 for an unknown value and the first choice is then shown. Nothing is
  // written at that point, so the stored value stays until the user picks an entry.
  const int index = _barge_in_menu->findData(QString::fromStdString(current));
  _barge_in_menu->setCurrentIndex(index >= 0 ? index : 0);
  // activated reports the user's choices only, not setCurrentIndex, so code may change the shown
  // entry without causing a save.
  connect(_barge_in_menu, &QComboBox::activated, this, [this](int picked) {
    _save_setting({{BARGE_IN_KEY, _barge_in_menu->itemData(picked).toString().toStdString()}});
  });
}

void SettingsPanel::_build_automation_controls(QWidget* body, const ordered_json& config) {
  // Automation: the switch, the actions and the button that runs them.
  _automation_check = make_check_box(body, QStringLiteral("automation_check"), QStringLiteral("Enable Automation"),
                                     config_flag(config, "automation_enabled"));
  // toggled fires for every change of state, including one made by setChecked, so code that
  // changes the box after this point also saves the setting.
  connect(_automation_check, &QCheckBox::toggled, this, [this](bool on) {
    _save_setting({{"automation_enabled", on}});
  });
  // The text is neither loaded from the configuration nor saved to it; _on_run_automation reads it
  // at the moment of running.
  _automation_entry = new QLineEdit(body);
  _automation_entry->setObjectName(QStringLiteral("automation_entry"));
  _automation_entry->setFont(font_body(10));
  // A 1-px outline as on the input bar (C_DIM, C_PRI with the focus): without it the entry does
  // not stand out from the panel at all.
  _automation_entry->setStyleSheet(QStringLiteral("QLineEdit { color: %1; background: #041212; border: 1px solid %3; "
                                                  "padding: 0 4px; selection-background-color: %2; }"
                                                  "QLineEdit:focus { border: 1px solid %4; }")
                                       .arg(hex(C_TEXT), hex(C_MID), hex(C_DIM), hex(C_PRI)));
  // Return in the entry runs the request like the button next to it.
  connect(_automation_entry, &QLineEdit::returnPressed, this, [this] { _on_run_automation(); });
  _automation_run_btn = new QPushButton(QStringLiteral("Run"), body);
  _automation_run_btn->setObjectName(QStringLiteral("automation_run_btn"));
  _automation_run_btn->setFont(font_body_bold(10));
  _automation_run_btn->setCursor(Qt::PointingHandCursor);
  _automation_run_btn->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; }"
                                                    "QPushButton:focus { border: 2px solid %1; }"
                                                    "QPushButton:pressed { color: %3; background: %1; }")
                                         .arg(hex(C_ORG), hex(C_PANEL), hex(C_BG)));
  _automation_run_btn->setAutoDefault(true);  // Return and keypad Enter press it when it has the focus
  // The button and Return share one handler, so the enabled check and the empty check hold for
  // both.
  connect(_automation_run_btn, &QPushButton::clicked, this, [this] { _on_run_automation(); });

  // Weather.
  _weather_check = make_check_box(body, QStringLiteral("weather_check"), QStringLiteral("Auto-detect weather location"),
                                  config_flag(config, "weather_auto_detect"));
  connect(_weather_check, &QCheckBox::toggled, this, [this](bool on) { _save_setting({{"weather_auto_detect", on}}); });

  // The user's yes before the tools that act on the machine run (the dispatcher reads it).
  _confirm_check =
      make_check_box(body, QStringLiteral("confirm_actions_check"), QStringLiteral("Eylemlerden önce onay iste"),
                     config_flag(config, CONFIRM_ACTIONS_KEY));
  connect(_confirm_check, &QCheckBox::toggled, this, [this](bool on) { _save_setting({{CONFIRM_ACTIONS_KEY, on}}); });
}

void SettingsPanel::_build_voice_menu(QWidget* body) {
  // Voice.
  _voice_label = make_hud_label(body, QStringLiteral("VOICE"), C_HINT, PANEL_BG, font_body_bold(8));
  _voice_label->setObjectName(QStringLiteral("voice_label"));
  _voice_menu = make_hud_menu(body, QStringLiteral("voice_menu"), font_body(10));
  for (const char* voice : VOICES) _voice_menu->addItem(QString::fromLatin1(voice));
  style_hud_menu(_voice_menu);
  // A stored name outside the list is shown as it is, without joining the list.
  const QString current = QString::fromStdString(_current_voice);
  // The search result decides between two ways of showing the voice. The first added item has
  // already become current, so a name that is not found has to be handled explicitly, or the menu
  // would show the wrong voice.
  const int index = _voice_menu->findText(current);
  if (index >= 0) {
    _voice_menu->setCurrentIndex(index);
  } else {
    // A combo box shows its placeholder only while no entry is current, so the text and the index
    // of -1 belong together.
    _voice_menu->setPlaceholderText(current);
    _voice_menu->setCurrentIndex(-1);
  }
  // activated also fires for the entry already shown: picking it again saves it again.
  connect(_voice_menu, &QComboBox::activated, this,
          [this](int picked) { _on_voice_select(_voice_menu->itemText(picked)); });
}

void SettingsPanel::_build_effects_controls(QWidget* body) {
  // Effects switch and the API button.
  _sfx_btn = new HudButton(QSize(98, 36), body);
  _sfx_btn->setObjectName(QStringLiteral("sfx_btn"));
  connect(_sfx_btn, &HudButton::clicked, this, [this] {
    // The flag changes before the redraw because _draw_sfx_button reads it. The state is not saved
    // here; it leaves the panel only through effects_toggled.
    _sfx_on = !_sfx_on;
    _draw_sfx_button();
    emit effects_toggled(_sfx_on);
  });
  // The first drawing, without which the button would have no look until it is clicked.
  _draw_sfx_button();
  _api_btn = new HudButton(QSize(154, 28), body);
  _api_btn->setObjectName(QStringLiteral("api_btn"));
  connect(_api_btn, &HudButton::clicked, this, [this] { emit api_settings_requested(); });
  _api_btn->set_look(HudButton::centred(qcolor(PANEL_BG), std::nullopt, qcolor(C_BLUE), 6, 1,
                                        QStringLiteral("⌘ API SETTINGS"), font_body_bold(10), qcolor(C_BLUE),
                                        _api_btn->size()));

  // The effects level.
  _fx_level_label = make_hud_label(body, QString(), C_PRI, PANEL_BG, font_body_bold(10));
  _fx_level_label->setObjectName(QStringLiteral("fx_level_label"));
  _fx_slider = new QSlider(Qt::Horizontal, body);
  _fx_slider->setObjectName(QStringLiteral("fx_slider"));
  _fx_slider->setRange(0, 100);
  _fx_slider->setSingleStep(1);
  _fx_slider->setPageStep(10);
  // Tab reaches it; the arrow keys, Page Up/Down, Home and End move it (each step sets the level).
  _fx_slider->setFocusPolicy(Qt::TabFocus);
  _fx_slider->setCursor(Qt::PointingHandCursor);
  _fx_slider->setStyleSheet(
      QStringLiteral("QSlider { background: %1; }"
                     "QSlider::groove:horizontal { background: #071818; height: 10px; border: none; }"
                     "QSlider::sub-page:horizontal { background: %2; }"
                     "QSlider::handle:horizontal { background: %3; width: 18px; border: none; }"
                     "QSlider::handle:horizontal:hover, QSlider::handle:horizontal:pressed, "
                     "QSlider::handle:horizontal:focus { background: %4; }")
          .arg(hex(PANEL_BG), QStringLiteral("#0b3330"), hex(C_MID), hex(C_PRI)));

  // The assistant's voice level, beside the effects' level: the two are set apart.
  _voice_level_label = make_hud_label(body, QString(), C_PRI, PANEL_BG, font_body_bold(10));
  _voice_level_label->setObjectName(QStringLiteral("voice_level_label"));
  _voice_slider = new QSlider(Qt::Horizontal, body);
  _voice_slider->setObjectName(QStringLiteral("voice_slider"));
  _voice_slider->setRange(0, 100);
  _voice_slider->setSingleStep(1);
  _voice_slider->setPageStep(10);
  _voice_slider->setFocusPolicy(Qt::TabFocus);
  _voice_slider->setCursor(Qt::PointingHandCursor);
  // Copied from the effects slider, whose sheet must therefore be set first; a later change to
  // that sheet does not reach this slider by itself.
  _voice_slider->setStyleSheet(_fx_slider->styleSheet());
}

void SettingsPanel::_layout_settings_controls() {
  // Everything is placed at fixed coordinates inside the body, which is 296 wide. refresh_status
  // changes texts without calling this again, so the places must suit any status text.
  const int w = BODY_RECT.width();
  const auto natural = [](QWidget* widget, int x, int y) {
    widget->adjustSize();
    widget->move(x, y);
  };
  _api_btn->move(0, 2);
  _sfx_btn->move(w - _sfx_btn->width() - 4, 0);
  _status_primary->setGeometry(0, 34, w, _status_primary->lines_height());
  _status_secondary->setGeometry(0, 34 + _status_primary->lines_height() + 2, w,
                                 _status_secondary->sizeHint().height());
  natural(_sfx_label, 0, 92);
  // The effects' level and the voice's level share the row, half the width each.
  const int half = (w - 12) / 2;
  natural(_fx_level_label, 0, 116);
  _fx_slider->setGeometry(0, 136, half, 26);
  natural(_voice_level_label, w - half, 116);
  _voice_slider->setGeometry(w - half, 136, half, 26);
  natural(_voice_label, 0, 178);
  _voice_menu->setGeometry(88, 172, w - 88, 30);
  natural(_automation_check, 0, 212);
  // 296 - 60 = 236 for the entry, while the button starts at 296 - 54 = 242: a gap of 6, and the
  // button ends flush with the body's right edge.
  _automation_entry->setGeometry(0, 244, w - 60, 28);
  _automation_run_btn->setGeometry(w - 54, 244, 54, 28);
  natural(_weather_check, 0, 284);
  natural(_confirm_check, 0, 312);
  natural(_barge_in_label, 0, 344);
  // The lowest control, ending at 362 + 30 = 392. The body is SETTINGS_PANEL_H - 88 high, so a
  // panel lower than 480 would cut this menu off.
  _barge_in_menu->setGeometry(0, 362, w, 30);
}

std::vector<QWidget*> SettingsPanel::focus_chain() const {
  // Ordered by position on screen, not by order of creation, and it lists the controls of every
  // tab whichever one is open. A new control has to be added by hand. The pointers remain owned by
  // their Qt parents.
  std::vector<QWidget*> chain{_button,        _settings_tab_btn, _debug_tab_btn,    _audio_tab_btn,
                              _api_btn,       _sfx_btn,          _fx_slider,        _voice_slider,
                              _voice_menu,    _automation_check, _automation_entry, _automation_run_btn,
                              _weather_check, _confirm_check,    _barge_in_menu,    _debug_text};
  for (QWidget* widget : _audio_body->focus_chain()) chain.push_back(widget);
  return chain;
}

// ---------------------------------------------------------------- drawing

void SettingsPanel::_draw_settings_button() {
  // The look is built from _settings_open, so the flag must be set before this is called.
  const QColor marks = qcolor(_settings_open ? C_BLUE : C_MID);
  HudButtonLook look{qcolor(C_BG), qcolor(_settings_open ? "#062020" : "#021010"), marks, 9, 2, {}};
  look.texts.push_back({QStringLiteral("SYSTEM SETTINGS"), font_display(10), qcolor(C_PRI), QPoint(14, 15),
                        HudButtonText::Anchor::west});
  // The badge is asked for at each drawing, so a changed model shows up at the next redraw and not
  // before.
  look.texts.push_back({model_badge(), font_body(9), qcolor("#5f9390"), QPoint(14, 33), HudButtonText::Anchor::west});
  // The arrow keeps the same margin of 14 on the right as the texts do on the left: on a button of
  // 250 by 46 its point is (236, 23).
  look.texts.push_back({_settings_open ? QStringLiteral("▾") : QStringLiteral("▸"), font_display(14), marks,
                        QPoint(_button->width() - 14, _button->height() / 2), HudButtonText::Anchor::east});
  _button->set_look(std::move(look));
}

void SettingsPanel::_draw_settings_tabs() {
  // Draws one tab from the comparison of its key with _settings_tab. All three are redrawn on each
  // change, since the tab left behind must lose its highlight as the new one gains it.
  const auto draw_tab = [this](HudButton* tab, const char* key, const QString& text) {
    const bool active = _settings_tab == key;
    tab->set_look(HudButton::centred(qcolor(PANEL_BG), qcolor(active ? "#082020" : PANEL_BG),
                                     qcolor(active ? C_PRI : C_DIM), 7, 1, text, font_body_bold(9),
                                     qcolor(active ? C_PRI : "#5ea7a0"), tab->size()));
  };
  draw_tab(_settings_tab_btn, "settings", QStringLiteral("SETTINGS"));
  draw_tab(_debug_tab_btn, "debug", QStringLiteral("DEBUG"));
  draw_tab(_audio_tab_btn, "audio", QStringLiteral("AUDIO"));
}

void SettingsPanel::_draw_sfx_button() {
  const QColor colour = qcolor(_sfx_on ? C_PRI : C_MID);
  _sfx_btn->set_look(HudButton::centred(qcolor(PANEL_BG), std::nullopt, colour, 6, 1,
                                        _sfx_on ? QStringLiteral("♪ SFX ON") : QStringLiteral("♪ SFX OFF"),
                                        font_body_bold(9), _sfx_on ? colour : qcolor(C_HINT), _sfx_btn->size()));
}

// ---------------------------------------------------------------- opening and tabs

void SettingsPanel::set_open(bool open) {
  // Set first, because the button's drawing reads it. Closing leaves _settings_tab alone, so the
  // panel reopens on the tab it was closed with.
  _settings_open = open;
  _draw_settings_button();
  setVisible(open);
  if (open) raise();
  // The picker is active only while the panel is open and its own tab is chosen.
  // _show_settings_tab applies the same condition, so the two must be changed together.
  _audio_body->set_active(open && _settings_tab == "audio");
}

void SettingsPanel::set_tab(const std::string& tab) {
  // An unknown name becomes "settings", so after this line the member holds one of three known
  // names and some body is always shown.
  _settings_tab = tab == "debug" || tab == "audio" ? tab : "settings";
  _draw_settings_tabs();
  _show_settings_tab();
}

void SettingsPanel::_show_settings_tab() {
  const bool debug = _settings_tab == "debug";
  const bool audio = _settings_tab == "audio";
  // The three conditions exclude each other: exactly one body is made visible, and the settings
  // body is the case left over.
  _settings_body->setVisible(!debug && !audio);
  _debug_body->setVisible(debug);
  _audio_body->setVisible(audio);
  (debug ? _debug_body : audio ? static_cast<QFrame*>(_audio_body) : _settings_body)->raise();
  // A tab chosen while the panel is closed, as during construction, leaves the picker inactive;
  // set_open activates it later.
  _audio_body->set_active(audio && _settings_open);
}

// ---------------------------------------------------------------- handlers

int SettingsPanel::voice_level() const { return _voice_slider->value(); }

// Turns a percentage into label text and a fraction: 35 shows "FX LEVEL  35%" and emits 0.35.
// Unlike the voice level it is not saved here, so keeping it is up to whoever receives
// volume_changed.
void SettingsPanel::_on_volume_change(int value) {
  const int level = std::clamp(value, 0, 100);
  _fx_level_label->setText(QStringLiteral("FX LEVEL  %1%").arg(level));
  _fx_level_label->adjustSize();
  emit volume_changed(level / 100.0);
}

void SettingsPanel::_on_voice_select(const QString& voice) {
  _current_voice = voice.toStdString();
  const int index = _voice_menu->findText(voice);
  // Brings the menu in line when the choice did not come from it. A name outside the list leaves
  // the menu as it is, and setCurrentIndex does not fire activated, so this method is not entered
  // again.
  if (index >= 0 && _voice_menu->currentIndex() != index) _voice_menu->setCurrentIndex(index);
  // The result is ignored: a failed save is logged, while voice_selected still goes out and
  // _current_voice keeps the new name.
  _save_setting({{"voice", _current_voice}});
  emit voice_selected(voice);
}

void SettingsPanel::_on_run_automation() {
  // Asks the stored configuration, not the check box. If saving the switch failed, the two differ
  // and the stored value decides.
  if (!config_flag(load_app_config(), "automation_enabled")) {
    emit log_line(QStringLiteral("SYS: Automation disabled in settings."));
    return;
  }
  const QString acts = _automation_entry->text();
  // Only the test ignores surrounding blanks; the request carries the text exactly as typed.
  if (blank(acts.toStdString())) {
    emit log_line(QStringLiteral("SYS: No automation actions provided."));
    return;
  }
  emit automation_requested(acts);
}

// The callers' {{key, value}} lists arrive as a JSON object with one member. Exceptions end here
// because the callers are signal handlers, and Qt does not support an exception leaving a slot.
// Failure becomes a log line and false.
bool SettingsPanel::_save_setting(const ordered_json& updates) {
  try {
    save_app_config(updates);
    return true;
  } catch (const std::exception& e) {
    // The store's error texts never carry a secret.
    emit log_line(QStringLiteral("ERR: Ayar kaydedilemedi: ") + QString::fromUtf8(e.what()));
    return false;
  }
}

// Reads the configuration and the providers anew each time. _save_setting does not call it, so
// code that changes the provider, a key or the channel has to do so for the lines to follow.
void SettingsPanel::refresh_status() {
  const ordered_json config = load_app_config();
  // This default must equal the one in settings_status_lines. Otherwise, with no provider stored,
  // the line would name one provider and judge the key by the needs of another.
  const std::string provider = config_text(config, "api_provider", "google_cloud");
  const SettingsStatusLines lines =
      settings_status_lines(config, load_providers(), provider_requires_api_key(provider));
  const QString primary = QString::fromStdString(lines.primary);
  _status_primary->setText(primary);
  _status_primary->setToolTip(primary);  // the line can be wider than the panel
  _status_secondary->setText(QString::fromStdString(lines.secondary));
  _status_primary->update();
  _status_secondary->update();
}

// ---------------------------------------------------------------- debug log

void SettingsPanel::add_debug_entry(const std::string& text, const std::string& level) {
  const std::string stamp = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
  // Upper case makes "error" and "ERROR" alike both in the line and in debug_format's exact
  // comparison. An empty level becomes INFO.
  std::string lvl = QString::fromStdString(level).toUpper().toStdString();
  if (lvl.empty()) lvl = "INFO";
  // The level is kept beside the finished line because the colour is chosen anew at every
  // rendering. The time is fixed now, so it tells when the entry was added.
  _debug_entries.emplace_back(lvl, "[" + stamp + "] " + lvl + ": " + text);
  while (_debug_entries.size() > DEBUG_ENTRY_LIMIT) _debug_entries.pop_front();
  _render_debug_logs();
}

void SettingsPanel::_render_debug_logs() {
  // The text is rebuilt from _debug_entries each time, which also removes dropped entries and the
  // notice for an empty log. A reader who had scrolled up is taken back to the end.
  _debug_text->clear();
  if (_debug_entries.empty()) {
    append_at_end(_debug_text, QStringLiteral("Henüz not edilebilir hata yok."), debug_format("INFO"));
  } else {
    for (const auto& [level, line] : _debug_entries)
      append_at_end(_debug_text, QString::fromStdString(line) + QLatin1Char('\n'), debug_format(level));
  }
  QScrollBar* bar = _debug_text->verticalScrollBar();
  // Comes after the insertions because the maximum grows with the text; read earlier, it would
  // stop short of the newest entry.
  bar->setValue(bar->maximum());
}

}  // namespace ostrel
