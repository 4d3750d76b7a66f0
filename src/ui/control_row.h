#pragma once
// The control row under the orb: the microphone switch ("🎙 LIVE" / "🔇 MUTED"), the pause switch
// ("⏸ PAUSE" / "▶ RESUME"), the stop button ("⏹ STOP", cuts the answer as a stop word does) and
// the shutdown button. The row shows the state the window hands it
// and reports presses; it decides nothing itself. The three buttons are children of the window
// (so the canvas shows between them). UI thread only.
#include <QObject>
#include <QPoint>

#include <vector>

class QWidget;

namespace ostrel {

class HudButton;

class ControlRow : public QObject {
  Q_OBJECT

 public:
  explicit ControlRow(QWidget* window);

  // Centres the row on x = centre_x with its top at y = top, within `room` pixels across, its
  // buttons and texts at `scale` of their size on a large screen (texts never below
  // MIN_TEXT_PT). Buttons that still do not fit are hidden, the least needed first.
  void place(int centre_x, int top, int room = 1 << 20, double scale = 1.0);
  void show_muted(bool muted);
  void show_paused(bool paused);

  // Mute, pause, stop, shutdown: the order Tab reaches them.
  std::vector<QWidget*> focus_chain() const;

 signals:
  void mute_pressed();
  void pause_pressed();
  void stop_pressed();
  void shutdown_pressed();

 private:
  HudButton* _mute = nullptr;
  HudButton* _pause = nullptr;
  HudButton* _stop = nullptr;
  HudButton* _shutdown = nullptr;
  bool _muted = false, _paused = false;
  int _text_pt = 11;
  void _show_looks();
};

}  // namespace ostrel
