#pragma once
// OstrelUI: the full-screen HUD window. One canvas widget `bg` painted every frame (orb, panels,
// header, footer), with real widgets on top of it at computed positions: the conversation log,
// the input bar, the control row, the settings panel and the setup screen.
//
// Threads: every widget and every field belongs to the UI thread (the thread that built the
// window), except the few named as shared (`_muted`, `_api_key_ready`, the installed callbacks).
// The WindowInterface entry points may be called from any thread: off the UI thread they are
// posted to it and run there in posting order; write_debug, focus_panel and play_success_sfx
// always post. The window calls the installed callbacks on short-lived background threads and
// never waits for them; typed commands and stop words reach them in the order submitted, and
// so do the pause and effects reports.
//
// The window is composed of parts, each a widget (or a small owner of widgets) in its own files
// that keeps its own state and reports through signals:
//   settings_panel     the settings button and panel with its debug log (SettingsPanel)
//   setup_screen       the API key setup screen (SetupScreen)
//   conversation_log   the conversation log and its typing (ConversationLog)
//   input_bar          the entry and send button under the log (InputBar)
//   control_row        mute, pause and shutdown under the orb (ControlRow)
//   link_bar           the logo icons or credit label above the footer (LinkBar)
// The window's own files:
//   ostrel_ui.cpp      construction, layout metrics, window modes, the parts' wiring, keys, shutdown
//   hud_log.cpp        write_log, state, user activity, focus, write_debug (the session's calls)
//   api_key_gate.cpp   the gate the session waits at, and when the setup screen opens
//   hud_canvas.cpp     the canvas widget, the animation frame, background, orb, header, footer
//   side_panels.cpp    left info cards and the conversation panel frame, stats and weather
// The public names above the canvas section are the window's interface; the canvas section is
// what hud_canvas.cpp and side_panels.cpp draw from, open until they are parts of their own.
#include <QImage>
#include <QPixmap>
#include <QRegion>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "session/window_interface.h"
#include "ui/hud_palette.h"
#include "ui/panel_model.h"
#include "ui/ordered_runner.h"

class QFrame;
class QLineEdit;
class QPainter;
class QPushButton;

namespace ostrel {

struct CanvasScene;
class ControlRow;
class ConversationLog;
class DamageMask;
class HudCanvas;
class InputBar;
struct LeftPanelSnapshot;
class LinkBar;
struct OrbScene;
class RingCoverageCache;
struct SceneBlock;
class SettingsPanel;
class SetupScreen;
class SoundManager;
class StatusLabel;

// The window's initial size and position on a screen of sw x sh pixels.
struct InitialGeometry {
  int W = 0, H = 0, x = 0, y = 0;
  QString text() const;  // "{W}x{H}+{x}+{y}"
};
InitialGeometry initial_geometry(int sw, int sh);

// Wall-clock seconds (the clock the HUD's deadlines use).
double wall_seconds();

// Particle records, drawn once at construction.
struct BackgroundDot {
  double x, y, vx, vy, r;
  int a;
};
struct CoreParticle {
  double angle, orbit, speed, size, phase, wobble, depth;
};
struct ShellParticle {
  double angle, speed, size, phase, glow;
};

class OstrelUI : public QWidget, public WindowInterface {
  Q_OBJECT

 public:
  struct Options {
    // The sound manager; a SoundManager on the application folder's SFX when empty.
    std::unique_ptr<SoundManager> sound;
    // Ends the process after a shutdown; std::_Exit when empty. Tests replace it.
    std::function<void(int)> exit_process;
    // Monotonic seconds that schedule the log's typing; a steady clock when empty. Tests
    // replace it to move time on at will.
    std::function<double()> clock;
  };

  OstrelUI();
  explicit OstrelUI(Options options);
  ~OstrelUI() override;

  // ---- WindowInterface (any thread) ----
  void write_log(const std::string& line) override;
  void set_state(SessionState state) override { set_state(std::string(state_text(state))); }
  void set_state(const std::string& state);  // the state's text, as the HUD keys on it
  void write_debug(const std::string& text, const std::string& level = "INFO") override;
  void mark_user_activity(bool active = true) override;
  void focus_panel(const std::string& section, int duration_ms = 4200) override;
  void play_success_sfx() override;
  bool muted() const override { return _muted.load(); }
  void wait_for_api_key() override;    // api_key_gate.cpp
  void show_api_key_setup() override;  // api_key_gate.cpp
  void install_callbacks(WindowCallbacks callbacks) override;

  WindowCallbacks callbacks() const;  // a copy of the installed callbacks (any thread)

  // The state last set ("LISTENING", "PAUSED", ...), as the header's badge shows it. UI thread.
  const std::string& state() const { return _ostrel_state; }

  // Stops every sound, logs the farewell and ends the process 380 ms later (Escape, the
  // shutdown button, the window manager's close, a termination signal). UI thread.
  void shutdown();

  // The window's parts (children of the window). UI thread.
  SettingsPanel* settings() const { return _settings; }
  ControlRow* control_row() const { return _control_row; }
  LinkBar* link_bar() const { return _link_bar; }
  ConversationLog* conversation_log() const { return _log; }
  InputBar* input_bar() const { return _input; }

  // The setup screen (api_key_gate.cpp). open_setup_screen replaces any open screen with a new
  // one, in first-run or edit mode. UI thread.
  void open_setup_screen(bool edit_mode);
  void close_setup_screen();
  SetupScreen* setup_screen() const;  // the open screen, or nullptr
  // Whether wait_for_api_key returns at once (any thread).
  bool api_key_ready() const { return _api_key_ready.load(); }

  QImage render_frame();                  // the current frame in a new W x H image (tests)
  void render_frame_into(QImage& image);  // the current frame painted into image (benchmark)

  // ---- the canvas and the side panels ----
  // What follows is drawn by hud_canvas.cpp and side_panels.cpp and still open to the canvas,
  // its benchmark and its tests: the layout metrics, the animation, the side panels' data and
  // the state the frame shows. UI thread, except where a field says otherwise.
  void _set_layout_metrics(int width, int height);
  void _resize_surface(int width, int height);  // metrics, canvas and widgets for a new size

  QString _state_color(const std::string& state) const;
  QString _state_color() const { return _state_color(_visible_state()); }
  static QString _state_badge_text(const std::string& state);
  std::string _visible_state() const { return paused ? "PAUSED" : _ostrel_state; }

  // ---- animation and canvas (hud_canvas.cpp) ----
  void _animate();          // one frame: advance, repaint, schedule the next one 33 ms later
  void _advance_frame();    // the frame's state changes without painting or scheduling
  void _repaint_changes();  // repaints what differs from the canvas's last frame (the frame loop)
  void _draw(QPainter& c);  // the whole current frame
  CanvasScene _canvas_scene(qreal dpr);
  // The scene's frame; with `only`, items outside its marked tiles are left out.
  void _draw_scene(QPainter& c, const CanvasScene& scene, const DamageMask* only);
  void _paint_canvas(QPainter& c, const QRegion& region);  // the canvas's paint event
  OrbScene _orb_scene() const;
  void _draw_orb(QPainter& c, const OrbScene& orb, const DamageMask* only);
  Rgb _orb_rgb() const;
  void _on_canvas_click(int x, int y);  // within 0.4 x FACE of the orb's centre: pause

  // ---- side panels (side_panels.cpp) ----
  LeftPanelSnapshot _left_panel_snapshot() const;
  std::array<SceneBlock, 4> _left_card_blocks(const LeftPanelSnapshot& snapshot) const;
  void _draw_left_panel(QPainter& c, const LeftPanelSnapshot& snapshot, const DamageMask* only);
  void _draw_right_panel(QPainter& c);
  void _update_stats();                                  // on a background thread, every 90 frames
  void _kick_brief_refresh();                            // UI thread, at construction and every 1800 frames: starts
                                                         // _refresh_brief_cards unless one still runs
  void _refresh_brief_cards();                           // body of the refresh thread
  std::optional<std::string> _detect_system_location();  // refresh thread; blocks up to 6 s
  static panels::WeatherCard _parse_weather_card(const std::string& summary);
  double _focus_boost_for(const std::string& section) const;
  void _draw_info_card(QPainter& c, int x0, int y0, int pw, int ph, const QString& title, const char* accent = C_PRI);
  void _bracket(QPainter& c, int x0, int y0, int pw, int ph, const QColor& colour = qcolor(C_PRI), int bl = 12);
  void _bar(QPainter& c, int x, int y, int w, int h, double percent, const QColor& colour);

  void _run_in_background(std::function<void()> work);  // a short-lived detached thread, tracked

  int W = 0, H = 0;
  // Layout metrics (_set_layout_metrics).
  int LEFT_W = 0, RIGHT_W = 0, FCX = 0, FCY = 0, FACE = 0, CTRL_Y = 0;
  int CHAT_PANEL_X = 0, CHAT_PANEL_Y = 0, CHAT_PANEL_W = 0, CHAT_PANEL_H = 0;
  int CHAT_X = 0, CHAT_Y = 0, CHAT_W = 0, CHAT_H = 0, CHAT_INPUT_Y = 0;

  HudCanvas* bg = nullptr;
  // The widgets the canvas leaves out of its repaint: the conversation log's frame (the same
  // object as _log) and the input bar's entry and button (_input owns them).
  QFrame* log_frame = nullptr;
  QLineEdit* _input_entry = nullptr;
  QPushButton* _send_btn = nullptr;

  // The state the frame shows (set through the window interface).
  std::string _ostrel_state = "INITIALISING";
  bool speaking = false;
  bool user_speaking = false;
  double _user_speaking_until = 0.0;
  bool paused = false;
  double _error_hold_until = 0.0;  // an error line holds the ERROR state until then

  // Animation.
  long tick = 0;
  double scale = 1.0, target_scale = 1.0;
  double halo_a = 55.0, target_halo = 55.0;
  double last_t = 0.0;
  std::array<double, 2> rings_spin{0.0, 90.0};
  std::vector<double> pulse_r;
  bool status_blink = true;
  std::vector<BackgroundDot> particles;
  std::vector<CoreParticle> orb_particles;
  std::vector<ShellParticle> orb_shell_particles;
  bool _frames_running = true;  // tests stop the self-rescheduling frame with false

  // Layers that do not change between frames, rebuilt when the surface size changes: the
  // background with its grid, the header band without its badge, the footer band.
  QImage _base_layer;
  QPixmap _header_layer, _footer_layer;
  // The scene the canvas's pixels show (the last frame's), the one being painted during the
  // frame's repaint, and what was painted from another scene since the last frame.
  std::shared_ptr<const CanvasScene> _shown_scene;
  const CanvasScene* _painting_scene = nullptr;
  QRegion _painted_elsewhere;
  std::shared_ptr<RingCoverageCache> _ring_coverage;  // the orb's rings' weights between frames
  QRegion _canvas_region_in_view() const;             // the canvas minus the opaque widgets over it
  QSize _layers_size;
  qreal _layers_dpr = 0;
  void _rebuild_static_layers(qreal dpr);

  // Side panels (side_panels.cpp).
  std::string _panel_focus;
  double _panel_focus_until = 0.0;
  double _started_at = 0.0;
  // `_stats` with `_last_net`/`_last_net_t`, and `_weather_card` with `_brief_refresh_busy`:
  // each behind its own lock, shared with the background threads that fill them.
  std::shared_ptr<panels::StatsPoller> _stats_poller = panels::make_primed_stats_poller();
  std::shared_ptr<panels::WeatherCardState> _weather_state = std::make_shared<panels::WeatherCardState>();
  std::vector<std::string> _health_card_lines{"Sağlamlıq icmalı yüklənir..."};
  double _card_focus_boost = 0.0;  // drawing parameters of the card being painted
  bool _card_dimmed = false;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _construct();
  void _init_particles();
  void _bind_inputs();
  bool _handle_key(int key, Qt::KeyboardModifiers modifiers);
  void _build_parts();  // settings panel, link bar, control row, and the Tab order through them

  // Window modes (ostrel_ui.cpp).
  void _enter_fullscreen();
  void _force_startup_size();
  void _toggle_fullscreen();
  void _apply_window_geometry();  // the initial window's size and position, surface re-laid
  void _place_layout_widgets();

  // Controls and typed commands (ostrel_ui.cpp).
  void _on_input_submit(const QString& text);     // a stop word, or a typed command for the session
  void _send_text_command(std::string text);      // on_text_command with text, when installed
  void _run_command(std::function<void()> work);  // background, in submit order (_command_reports)
  void _sync_sound_state();                       // effects on and not paused: the sound manager enabled, reported
  void _toggle_mute();
  void _toggle_pause();
  void _on_log_typed_out();  // LISTENING again, unless speaking or within an error's hold (hud_log.cpp)
  void _on_api_key_saved();  // closes the screen, opens the gate, tells the log (api_key_gate.cpp)

  bool _on_ui_thread() const;
  void _post(std::function<void()> work);  // queued onto the UI thread, in order

  QString _window_geometry;  // "{W}x{H}+{x}+{y}" of the initial window
  QPoint _window_pos;        // its position, and _normal_size its size
  QSize _normal_size;
  bool _fullscreen = true;
  int _screen_w = 0, _screen_h = 0;

  SettingsPanel* _settings = nullptr;
  ControlRow* _control_row = nullptr;
  LinkBar* _link_bar = nullptr;
  ConversationLog* _log = nullptr;
  InputBar* _input = nullptr;
  std::unique_ptr<SoundManager> sound_manager;

  std::atomic<bool> _muted{false};      // the `muted` flag; written on the UI thread only
  std::optional<bool> _effects_active;  // the state last reported to on_effects_state_change
  OrderedRunner _pause_reports;         // on_pause_toggle and on_effects_state_change in order
  OrderedRunner _effects_reports;
  OrderedRunner _command_reports;  // on_text_command and on_stop_command in submit order

  // The API key gate (api_key_gate.cpp).
  std::atomic<bool> _api_key_ready{false};  // polled by the session thread
  std::mutex _api_key_lock;                 // with _api_key_cv: wakes wait_for_api_key on a save
  std::condition_variable _api_key_cv;
  QPointer<SetupScreen> _setup;           // the open setup screen, if any
  QPointer<QWidget> _setup_return_focus;  // the focus before the screen opened; it returns there

  std::function<void(int)> _exit_process;
  std::function<double()> _clock;

  mutable std::mutex _callbacks_lock;
  WindowCallbacks _callbacks;

  // Background threads started by the window that may still use it; the destructor waits.
  std::mutex _bg_lock;
  std::condition_variable _bg_cv;
  int _bg_running = 0;
};

}  // namespace ostrel
