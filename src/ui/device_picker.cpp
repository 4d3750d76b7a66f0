/*
 * Lets the user choose the microphone and the speaker, and shows the chosen microphone's level.
 * Activating the picker lists the devices on a worker thread; the answer is posted back to the UI
 * thread, which fills both menus, sets the note and starts the meter. A timer then carries the
 * meter's level to the bar until the picker is deactivated. A pick is saved to the configuration,
 * announced to the session and, for the microphone, moves the meter. Choices made in the
 * environment override the stored ones and lock their menu.
 */
#include "ui/device_picker.h"

#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

#include "platform/sound_server.h"
#include "store/app_config.h"
#include "ui/hud_palette.h"
#include "ui/hud_widgets.h"
#include "ui/settings_panel.h"

namespace ostrel {
namespace {

constexpr const char* PANEL_BG = "#041111";
constexpr int LEVEL_TICK_MS = 40;
// At 25 ticks a second a full bar with no new sound drops to 0.8, 0.64, 0.51 and is near a tenth
// after 10 ticks, 0.4 s.
constexpr double LEVEL_FALL = 0.8;  // per tick: the bar falls back smoothly after a peak

const char* environment_variable(bool input) { return input ? "OSTREL_AUDIO_INPUT" : "OSTREL_AUDIO_OUTPUT"; }

// A variable that is unset and one set to nothing both give the empty text, which callers take as
// no override.
std::string chosen_in_environment(bool input) {
  const char* value = std::getenv(environment_variable(input));
  return value ? value : "";
}

// The monitor mark has to stay last: _restart_meter recognises monitors by how the item's text
// ends.
QString device_label(const AudioDeviceChoice& device) {
  QString label = QString::fromStdString(device.label);
  if (device.is_default) label += QStringLiteral(" *");
  if (device.monitor) label += QStringLiteral(" (monitor)");
  return label;
}

}  // namespace

LevelBar::LevelBar(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("input_level_bar")); }

// Out-of-range levels are clamped first, so a steady overload counts as unchanged and causes no
// repaint.
void LevelBar::set_level(double level) {
  level = std::clamp(level, 0.0, 1.0);
  if (level == _level) return;
  _level = level;
  update();
}

void LevelBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), qcolor(C_DIMMER));
  painter.setPen(qcolor(C_MID));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  const int inner = width() - 4;
  // Rounded to the nearest pixel inside a 2 px margin: a bar 62 wide has 58 to fill, and level 0.9
  // fills 52 of them.
  const int filled = static_cast<int>(inner * _level + 0.5);
  if (filled > 0) painter.fillRect(2, 2, filled, height() - 4, qcolor(_level > 0.9 ? C_GOLD : C_GREEN));
}

DevicePicker::DevicePicker(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("audio_body"));
  setStyleSheet(QStringLiteral("QFrame#audio_body { background: %1; border: none; }").arg(hex(PANEL_BG)));
  _input_label = make_hud_label(this, QStringLiteral("MICROPHONE"), C_HINT, PANEL_BG, font_body_bold(8));
  _input_label->setObjectName(QStringLiteral("input_label"));
  _input_menu = make_hud_menu(this, QStringLiteral("input_menu"), font_body(10));
  style_hud_menu(_input_menu);
  _level_bar = new LevelBar(this);
  _output_label = make_hud_label(this, QStringLiteral("SPEAKER"), C_HINT, PANEL_BG, font_body_bold(8));
  _output_label->setObjectName(QStringLiteral("output_label"));
  _output_menu = make_hud_menu(this, QStringLiteral("output_menu"), font_body(10));
  style_hud_menu(_output_menu);
  _note = make_hud_label(this, QString(), C_HINT, PANEL_BG, font_body(9));
  _note->setObjectName(QStringLiteral("audio_note"));
  _note->setWordWrap(true);

  // QComboBox emits activated only for a choice by the user, so filling a menu or setting its
  // index in code does not save anything.
  connect(_input_menu, &QComboBox::activated, this, [this](int index) { _on_pick(true, index); });
  connect(_output_menu, &QComboBox::activated, this, [this](int index) { _on_pick(false, index); });
  _level_timer = new QTimer(this);
  _level_timer->setInterval(LEVEL_TICK_MS);
  connect(_level_timer, &QTimer::timeout, this, [this] { _on_level_tick(); });
}

// The worker holds a bare pointer to this object, so destruction blocks until the listing has
// finished.
DevicePicker::~DevicePicker() {
  if (_listing.valid()) _listing.wait();  // its answer is posted to this object: dropped with it
}

void DevicePicker::resizeEvent(QResizeEvent*) {
  const int w = width();
  _input_label->adjustSize();
  _input_label->move(0, 4);
  // The level bar beside the microphone's list.
  _input_menu->setGeometry(0, 24, w - 70, 30);
  // Leaves 8 px between the two: at w = 300 the list takes 230 px and the bar starts at 238.
  _level_bar->setGeometry(w - 62, 24, 62, 30);
  _output_label->adjustSize();
  _output_label->move(0, 72);
  _output_menu->setGeometry(0, 92, w, 30);
  _note->setGeometry(0, 136, w, 72);
}

std::vector<QWidget*> DevicePicker::focus_chain() const { return {_input_menu, _output_menu}; }

double DevicePicker::shown_level() const { return _level_bar->level(); }

// A listing under way is not cancelled on deactivation. Its answer still fills the menus, but
// _restart_meter then finds the picker inactive and opens no meter.
void DevicePicker::set_active(bool active) {
  if (active == _active) return;
  _active = active;
  if (!active) {
    _level_timer->stop();
    _meter.reset();
    _level_bar->set_level(0.0);
    return;
  }
  _ask_for_lists();
  _level_timer->start();
}

void DevicePicker::_ask_for_lists() {
  // At most one listing runs at a time. The future stays valid after it finishes, and waiting on
  // it then returns at once; activating again during a slow listing blocks here until it ends.
  if (_listing.valid()) _listing.wait();
  // Asking the server or starting PortAudio can take a moment: not on the UI thread.
  _listing = std::async(std::launch::async, [this] {
    // The worker touches no widget: it only collects the two lists and hands them over by value.
    AudioDeviceChoices inputs = audio_device_choices(true);
    AudioDeviceChoices outputs = audio_device_choices(false);
    QMetaObject::invokeMethod(
        this,
        [this, inputs = std::move(inputs), outputs = std::move(outputs)] {
          _fill(true, inputs);
          _fill(false, outputs);
          // Set along with the menus before _restart_meter, which reads both this flag and the
          // current microphone item.
          _from_server = inputs.from_server;
          const bool overridden = !chosen_in_environment(true).empty() || !chosen_in_environment(false).empty();
          QString note;
          if (!_from_server) note = QStringLiteral("Ses sunucusu yanıt vermedi; PortAudio'nun aygıtları gösteriliyor.");
          if (overridden)
            note += QStringLiteral("%1OSTREL_AUDIO_INPUT / OSTREL_AUDIO_OUTPUT buradaki seçimin önüne geçer.")
                        .arg(note.isEmpty() ? QString() : QStringLiteral(" "));
          _note->setText(note);
          _restart_meter();
          emit lists_filled();
        },
        Qt::QueuedConnection);
  });
}

// Rebuilds one menu and selects the item for the choice in force: the environment's, else the
// stored one, else the system default at index 0.
void DevicePicker::_fill(bool input, const AudioDeviceChoices& choices) {
  QComboBox* menu = input ? _input_menu : _output_menu;
  menu->clear();
  // The system's default first (kept as the empty text), then the devices, its own default first.
  const auto found_default = std::find_if(choices.devices.begin(), choices.devices.end(),
                                          [](const AudioDeviceChoice& d) { return d.is_default; });
  QString default_text = QStringLiteral("Sistem varsayılanı");
  if (found_default != choices.devices.end())
    default_text += QStringLiteral(" (%1)").arg(QString::fromStdString(found_default->label));
  menu->addItem(default_text, QString());
  for (const AudioDeviceChoice& device : choices.devices)
    menu->addItem(device_label(device), QString::fromStdString(device.value));

  const std::string environment = chosen_in_environment(input);
  const std::string stored =
      environment.empty() ? config_file_text(input ? AUDIO_INPUT_KEY : AUDIO_OUTPUT_KEY) : environment;
  // An exact value is looked up first, so a device whose name merely contains the text cannot take
  // its place.
  int index = stored.empty() ? 0 : menu->findData(QString::fromStdString(stored));
  // A part of a name or a description chooses too, letter case aside, as the session takes it.
  for (int i = 1; index < 0 && i < menu->count(); ++i) {
    // The search starts after the default item and the first hit wins: "usb" selects the first
    // device with "USB" in its value or its shown text.
    const QString wanted = QString::fromStdString(stored);
    if (menu->itemData(i).toString().contains(wanted, Qt::CaseInsensitive) ||
        menu->itemText(i).contains(wanted, Qt::CaseInsensitive))
      index = i;
  }
  if (index < 0) {
    // A device chosen before that is not there now, or a part of a name: shown as it stands.
    menu->addItem(QStringLiteral("%1 (bağlı değil)").arg(QString::fromStdString(stored)),
                  QString::fromStdString(stored));
    index = menu->count() - 1;
  }
  menu->setCurrentIndex(index);
  // With the variable set a pick would have no effect, so the menu is locked and its tooltip shows
  // the variable and its value.
  menu->setEnabled(environment.empty());
  menu->setToolTip(environment.empty() ? QString()
                                       : QStringLiteral("%1=%2").arg(QString::fromLatin1(environment_variable(input)),
                                                                     QString::fromStdString(environment)));
}

void DevicePicker::_on_pick(bool input, int index) {
  // The default item carries the empty text, so picking it stores an empty choice.
  const std::string picked = (input ? _input_menu : _output_menu)->itemData(index).toString().toStdString();
  try {
    save_app_config({{input ? AUDIO_INPUT_KEY : AUDIO_OUTPUT_KEY, picked}});
  } catch (const std::exception& e) {
    // A failed save is only reported; the session is still notified and the meter still follows
    // the menu.
    emit log_line(QStringLiteral("ERR: Ayar kaydedilemedi: ") + QString::fromUtf8(e.what()));
  }
  audio_choice_changed();  // the session reopens the stream on it, on the same connection
  if (input) _restart_meter();
}

// The meter listens to the microphone the session would take: the one picked, else the
// default (a monitor default aside, as the session does).
void DevicePicker::_restart_meter() {
  // The device values are used for metering only when the sound server supplied them, not when
  // they come from PortAudio.
  if (!_active || !_from_server) {
    _meter.reset();
    return;
  }
  std::string source = _input_menu->currentData().toString().toStdString();
  // The default item names no device, so the first listed one that is not a monitor stands in for
  // it. If there is none, the source stays empty and no meter is opened.
  if (source.empty() && _input_menu->count() > 1) {
    for (int i = 1; i < _input_menu->count(); ++i) {
      if (!_input_menu->itemText(i).endsWith(QStringLiteral("(monitor)"))) {
        source = _input_menu->itemData(i).toString().toStdString();
        break;
      }
    }
  }
  // Keeps a running meter when the source is unchanged, for instance after a refreshed list. After
  // a reset _metered still holds the old name, so the test for a live meter is needed to open it
  // again.
  if (_meter && source == _metered) return;
  _metered = source;
  _meter = source.empty() ? nullptr : std::make_unique<SourceLevelMeter>(source);
}

void DevicePicker::_on_level_tick() {
  const double peak = _meter ? _meter->take_level() : 0.0;
  // A louder peak shows at once, a quieter one only when the falling bar has reached it. Without a
  // meter the peak is 0 and the bar just sinks.
  _level_bar->set_level(std::max(peak, _level_bar->level() * LEVEL_FALL));
}

}  // namespace ostrel
