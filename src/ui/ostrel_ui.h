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
// The window's parts live in separate files:
//   ostrel_ui.cpp      construction, layout metrics, window modes, input bar, keys, shutdown
//   hud_log.cpp        conversation log, typing, state, user activity, focus, debug log
//   hud_canvas.cpp     the canvas widget, the animation frame, background, orb, header, footer
//   side_panels.cpp    left info cards and the conversation panel frame, stats and weather
//   settings_panel.cpp control row, settings panel, link bar, mute/pause/orb click, sound sync
//   setup_screen.cpp   the API key setup screen and wait_for_api_key
// Members starting with an underscore are internal to those parts (and the tests).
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
#include "ui/settings_panel.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPainter;
class QPushButton;
class QSlider;
class QTextEdit;

namespace ostrel {

class DamageMask;
class HudCanvas;
class RingCoverageCache;
class SoundManager;
struct CanvasScene;
struct LeftPanelSnapshot;
struct OrbScene;
struct SceneBlock;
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

// Settings button and panel rectangles (the settings panel builds them; the layout pass places them).
struct SettingsGeometry {
  int btn_x = 14, btn_y = 12, btn_w = 250, btn_h = 46;
  int panel_x = 14, panel_y = HDR_H + 10, panel_w = 320, panel_h = 292;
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
  void set_state(const std::string& state) override;
  void write_debug(const std::string& text, const std::string& level = "INFO") override;
  void mark_user_activity(bool active = true) override;
  void focus_panel(const std::string& section, int duration_ms = 4200) override;
  void play_success_sfx() override;
  bool muted() const override { return _muted.load(); }
  void wait_for_api_key() override;  // setup_screen.cpp
  void show_api_key_setup() override;  // setup_screen.cpp
  void install_callbacks(WindowCallbacks callbacks) override;

  WindowCallbacks callbacks() const;  // a copy of the installed callbacks (any thread)

  // ---- layout (ostrel_ui.cpp) ----
  void _set_layout_metrics(int width, int height);
  void _resize_surface(int width, int height);
  void _enter_fullscreen();
  void _force_startup_size();
  void _toggle_fullscreen();
  void _apply_window_geometry();  // the initial window's size and position, surface re-laid
  void _build_input_bar(int lw);
  void _place_layout_widgets();
  void _on_input_submit();
  void _shutdown();

  // ---- log, state and debug log (hud_log.cpp) ----
  void _start_typing();
  void _start_typing_at(double origin);  // the next queued line, its first character due at origin
  void _type_char();                     // types every character due by now, schedules the rest
  void _append_debug_entry(const std::string& text, const std::string& level);
  void _render_debug_logs();
  QString _state_color(const std::string& state) const;
  QString _state_color() const { return _state_color(_visible_state()); }
  static QString _state_badge_text(const std::string& state);
  std::string _visible_state() const { return paused ? "PAUSED" : _ostrel_state; }

  // ---- animation and canvas (hud_canvas.cpp) ----
  void _animate();         // one frame: advance, repaint, schedule the next one 33 ms later
  void _advance_frame();   // the frame's state changes without painting or scheduling
  void _repaint_changes();  // repaints what differs from the canvas's last frame (the frame loop)
  void _draw(QPainter& c);  // the whole current frame
  CanvasScene _canvas_scene(qreal dpr);
  // The scene's frame; with `only`, items outside its marked tiles are left out.
  void _draw_scene(QPainter& c, const CanvasScene& scene, const DamageMask* only);
  void _paint_canvas(QPainter& c, const QRegion& region);  // the canvas's paint event
  OrbScene _orb_scene() const;
  void _draw_orb(QPainter& c, const OrbScene& orb, const DamageMask* only);
  Rgb _orb_rgb() const;
  QImage render_frame();              // the current frame in a new W x H image (tests)
  void render_frame_into(QImage& image);  // the current frame painted into image (benchmark)

  // ---- side panels (side_panels.cpp) ----
  LeftPanelSnapshot _left_panel_snapshot() const;
  std::array<SceneBlock, 4> _left_card_blocks(const LeftPanelSnapshot& snapshot) const;
  void _draw_left_panel(QPainter& c, const LeftPanelSnapshot& snapshot, const DamageMask* only);
  void _draw_right_panel(QPainter& c);
  void _update_stats();                     // on a background thread, every 90 frames
  void _kick_brief_refresh();  // UI thread, at construction and every 1800 frames: starts
                               // _refresh_brief_cards unless one still runs
  void _refresh_brief_cards();              // body of the refresh thread
  std::optional<std::string> _detect_system_location();  // refresh thread; blocks up to 6 s
  static panels::WeatherCard _parse_weather_card(const std::string& summary);
  double _focus_boost_for(const std::string& section) const;
  void _draw_info_card(QPainter& c, int x0, int y0, int pw, int ph, const QString& title, const char* accent = C_PRI);
  void _bracket(QPainter& c, int x0, int y0, int pw, int ph, const QColor& colour = qcolor(C_PRI), int bl = 12);
  void _bar(QPainter& c, int x, int y, int w, int h, double percent, const QColor& colour);

  // ---- settings panel and controls (settings_panel.cpp) ----
  void _build_controls();  // control row, settings panel and its body, link bar
  void _sync_sound_state();
  void _toggle_mute();
  void _toggle_pause();
  void _on_canvas_click(int x, int y);
  void _build_mute_button();
  void _build_pause_button();
  void _build_shutdown_button();
  void _build_settings_panel();
  void _build_automation_controls(QWidget* parent);
  void _build_weather_controls(QWidget* parent);
  void _build_voice_selector(QWidget* parent);
  void _build_sfx_button(QWidget* parent);
  void _build_api_button(QWidget* parent);
  void _build_fx_slider(QWidget* parent);
  void _layout_settings_controls();
  void _build_social_bar();
  void _toggle_settings_panel();
  void _set_settings_tab(const std::string& tab);
  void _open_api_settings();
  void _on_volume_change(double value);  // fraction dropped, clamped to 0-100; NaN ignored
  void _toggle_sfx();
  void _on_voice_select(const QString& voice);
  void _on_automation_toggle();
  void _on_run_automation();
  void _on_weather_auto_toggle();
  void _open_home_page();
  void _draw_settings_button();
  void _draw_settings_tabs();
  void _draw_api_button();
  void _draw_sfx_button();
  void _draw_mute_button();
  void _draw_pause_button();
  void _draw_shutdown_button();
  void _refresh_settings_status();
  std::string _load_voice();
  bool _save_setting(const nlohmann::ordered_json& updates);  // false (and an ERR line) on a write failure

  // ---- setup screen (setup_screen.cpp) ----
  void _show_setup_ui(bool edit_mode);
  void _save_api_key();
  void _add_manual_provider();
  void _close_setup_ui();

  // ---- threads ----
  bool _on_ui_thread() const;
  void _post(std::function<void()> work);                // queued onto the UI thread, in order
  void _run_in_background(std::function<void()> work);   // a short-lived detached thread
  void _run_command(std::function<void()> work);         // background, in submit order (_command_reports)

  // ---- window ----
  QWidget* root() { return this; }
  int W = 0, H = 0;
  QString _window_geometry;  // "{W}x{H}+{x}+{y}" of the initial window
  QPoint _window_pos;        // its position, and _normal_size its size
  QSize _normal_size;
  bool _fullscreen = true;
  int _screen_w = 0, _screen_h = 0;

  // Layout metrics (_set_layout_metrics).
  int LEFT_W = 0, RIGHT_W = 0, FCX = 0, FCY = 0, FACE = 0, CTRL_Y = 0;
  int CHAT_PANEL_X = 0, CHAT_PANEL_Y = 0, CHAT_PANEL_W = 0, CHAT_PANEL_H = 0;
  int CHAT_X = 0, CHAT_Y = 0, CHAT_W = 0, CHAT_H = 0, CHAT_INPUT_Y = 0;

  // Widgets.
  HudCanvas* bg = nullptr;
  QFrame* log_frame = nullptr;
  QTextEdit* log_text = nullptr;
  QLineEdit* _input_entry = nullptr;
  QPushButton* _send_btn = nullptr;

  // Widgets of the control row, settings panel and link bar (built by _build_controls; the
  // layout pass places each one that exists).
  QWidget* mute_btn = nullptr;
  QWidget* pause_btn = nullptr;
  QWidget* shutdown_btn = nullptr;
  QWidget* settings_btn = nullptr;
  QWidget* settings_panel = nullptr;    // child widgets below are children of the panel
  QWidget* settings_title = nullptr;
  QWidget* settings_tab_btn = nullptr;
  QWidget* debug_tab_btn = nullptr;
  QWidget* settings_body = nullptr;
  QWidget* debug_body = nullptr;
  QTextEdit* debug_text = nullptr;      // child of debug_body; _render_debug_logs writes it
  QWidget* social_bar = nullptr;

  // ---- UI state (hud_log.cpp) ----
  std::string _ostrel_state = "INITIALISING";
  bool speaking = false;
  bool user_speaking = false;
  double _user_speaking_until = 0.0;
  std::atomic<bool> _muted{false};  // the `muted` flag; written on the UI thread only
  bool paused = false;
  double _error_hold_until = 0.0;
  std::deque<QString> typing_queue;
  bool is_typing = false;
  std::deque<std::pair<std::string, std::string>> _debug_entries;  // (level, line), at most 160
  static constexpr size_t DEBUG_ENTRY_LIMIT = 160;

  // The line being typed.
  QString _typing_line;
  int _typing_pos = 0;      // code units of _typing_line typed
  int _typing_count = 0;    // code points of _typing_line typed
  double _typing_origin = 0.0;  // when its first character was due (_clock)
  QString _typing_style;

  // ---- animation (hud_canvas.cpp) ----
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
  QRegion _canvas_region_in_view() const;  // the canvas minus the opaque widgets over it
  QSize _layers_size;
  qreal _layers_dpr = 0;
  void _rebuild_static_layers(qreal dpr);

  // ---- side panels (side_panels.cpp owns these) ----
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

  // ---- settings panel (settings_panel.cpp owns these) ----
  bool _settings_open = false;
  std::string _settings_tab = "settings";
  SettingsGeometry _settings_geometry;
  std::string _current_voice = "Charon";
  bool _sfx_on = true;
  std::optional<bool> _effects_active;
  QWidget* api_btn = nullptr;           // the controls of the settings body (children of it)
  QWidget* sfx_btn = nullptr;
  StatusLabel* status_primary = nullptr;
  StatusLabel* status_secondary = nullptr;
  QLabel* sfx_label = nullptr;
  QLabel* fx_level_label = nullptr;
  QSlider* fx_slider = nullptr;
  QLabel* voice_label = nullptr;
  QComboBox* voice_menu = nullptr;
  QCheckBox* automation_check = nullptr;
  QLineEdit* automation_entry = nullptr;
  QPushButton* automation_run_btn = nullptr;
  QCheckBox* weather_check = nullptr;
  QLabel* credit_label = nullptr;       // the link bar: the credit label or the logo icons
  std::vector<QLabel*> social_icons;
  OrderedRunner _pause_reports;         // on_pause_toggle and on_effects_state_change in order
  OrderedRunner _effects_reports;
  OrderedRunner _command_reports;       // on_text_command and on_stop_command in submit order
  void _send_text_command(std::string text);  // on_text_command with text, when installed

  // ---- setup screen (setup_screen.cpp owns these) ----
  std::atomic<bool> _api_key_ready{false};  // polled by the session thread
  std::mutex _api_key_lock;                 // with _api_key_cv: wakes wait_for_api_key on a save
  std::condition_variable _api_key_cv;
  QWidget* setup_frame = nullptr;
  QLineEdit* api_entry = nullptr;
  QLineEdit* youtube_api_entry = nullptr;
  QLineEdit* youtube_handle_entry = nullptr;
  QPointer<QLineEdit> api_provider_url_entry, manual_provider_id_entry, manual_provider_name_entry,
      manual_provider_url_entry;
  QPointer<QComboBox> _api_provider_var;    // the provider menu; its text is the chosen key
  QPointer<QPushButton> setup_add_btn, setup_save_btn, setup_close_btn;
  bool _setup_edit_mode = false;
  QPointer<QWidget> _setup_return_focus;    // the focus before the screen opened; it returns there

  // ---- sound ----
  std::unique_ptr<SoundManager> sound_manager;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _construct();
  void _init_particles();
  void _bind_inputs();
  bool _handle_key(int key, Qt::KeyboardModifiers modifiers);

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
