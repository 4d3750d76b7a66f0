#pragma once
// The settings panel's audio tab: the microphone and the speaker chosen from the devices by
// name (the sound server's, or PortAudio's without one), the system's default first, and a level
// bar beside the microphone's list that shows what the chosen microphone hears.
//
// A pick is kept by name in the settings file (audio_input_device, audio_output_device) and
// takes effect at once: the session reopens the stream on the same connection. A device named by
// OSTREL_AUDIO_INPUT or OSTREL_AUDIO_OUTPUT wins; its list is then shown but cannot be changed.
// The lists are asked for off the UI thread each time the tab is shown; the level meter runs
// only while it is. UI thread only.
#include <QFrame>
#include <QString>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "session/audio_routing.h"

class QComboBox;
class QLabel;
class QTimer;

namespace ostrel {

class SourceLevelMeter;

// A horizontal bar filled to the level (0 to 1).
class LevelBar : public QWidget {
 public:
  explicit LevelBar(QWidget* parent);
  void set_level(double level);
  double level() const { return _level; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double _level = 0.0;
};

class DevicePicker : public QFrame {
  Q_OBJECT

 public:
  explicit DevicePicker(QWidget* parent);
  ~DevicePicker() override;

  // Shown: the lists are asked for again and the level meter runs; hidden: the meter stops.
  void set_active(bool active);
  std::vector<QWidget*> focus_chain() const;
  // The level the bar shows now.
  double shown_level() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 signals:
  // A line for the conversation log ("ERR: ..." when a choice cannot be saved).
  void log_line(const QString& line);
  // The lists were filled (for the tests and the tab's focus).
  void lists_filled();

 private:
  void _ask_for_lists();
  void _fill(bool input, const AudioDeviceChoices& choices);
  void _on_pick(bool input, int index);
  void _restart_meter();
  void _on_level_tick();

  QLabel* _input_label = nullptr;
  QComboBox* _input_menu = nullptr;
  LevelBar* _level_bar = nullptr;
  QLabel* _output_label = nullptr;
  QComboBox* _output_menu = nullptr;
  QLabel* _note = nullptr;
  QTimer* _level_timer = nullptr;

  bool _active = false;
  bool _from_server = false;
  std::future<void> _listing;
  std::unique_ptr<SourceLevelMeter> _meter;
  std::string _metered;  // the source the meter listens to
};

}  // namespace ostrel
