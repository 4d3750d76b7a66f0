#pragma once
// OstrelUI: the full-screen HUD window. The canvas widget `bg` paints the frame (orb, panels,
// header, footer); real widgets sit on top of it at the layout's positions: the conversation
// log, the input bar, the control row, the settings panel and the setup screen.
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
//   hud_canvas         the canvas and its frame loop (HudCanvas), drawing from
//     hud_animation    the orb's animation and particles (HudAnimation)
//     side_panels      the left column's cards and the conversation panel frame (SidePanels)
//     hud_text         labels drawn at a point, their shaping kept (draw_text)
//   hud_layout         where every part sits for a surface size (HudLayout)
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
//   action_prompt.cpp  a tool's question before it acts (ActionPrompt), answered by button or key
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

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

#include "session/window_interface.h"
#include "ui/hud_palette.h"
#include "ui/hud_layout.h"
#include "ui/ordered_runner.h"

class QTimer;

namespace ostrel {

class ActionPrompt;
class ControlRow;
class ConversationLog;
class HudCanvas;
class InputBar;
class LinkBar;
class SettingsPanel;
class SetupScreen;
class SoundManager;
class X11Visibility;

// The window's initial size and position on a screen of sw x sh pixels.
struct InitialGeometry {
  int W = 0, H = 0, x = 0, y = 0;
  QString text() const;  // "{W}x{H}+{x}+{y}"
};
InitialGeometry initial_geometry(int sw, int sh);

// Wall-clock seconds (the clock the HUD's deadlines use).
double wall_seconds();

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
    // Wall-clock seconds of the HUD's holds and animation: the user's speaking, panel focus,
    // the error hold, the orb's retargets; wall_seconds when empty.
    std::function<double()> wall_clock;
    // The animation's chance (particles, retargets, pulses); the process's generator when empty.
    std::function<double(double, double)> animation_draws;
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
  double voice_volume() const override { return _voice_volume.load(); }
  void wait_for_api_key() override;    // api_key_gate.cpp
  void show_api_key_setup() override;  // api_key_gate.cpp
  void install_callbacks(WindowCallbacks callbacks) override;
  void show_tool_activity(const std::string& tool_name) override;
  void show_transcription(const std::string& user_text, const std::string& assistant_text) override;
  void show_reconnect_wait(int seconds) override;
  // The health card shows the report's lines (health_card_lines) until the next one.
  void show_health(const HealthReport& report) override;
  // The question shown over the window (action_prompt.cpp): the confirm button or Enter
  // allows, the refuse button or Escape refuses; Enter in a text field holding text is that
  // field's. An empty action closes it.
  void ask_confirmation(const std::string& action, std::function<void(bool)> answer) override;

  WindowCallbacks callbacks() const;  // a copy of the installed callbacks (any thread)

  // The state the window is in ("LISTENING", "PAUSED", ...): PAUSED while paused; THINKING
  // while a tool runs or a typed question waits for its answer (unless the answer is playing or
  // something failed); otherwise the state the session set last. The orb, the badge and the
  // sounds follow it; the log's typing never changes it. UI thread.
  const std::string& state() const { return _shown_state; }
  // The session's own state, as it set it last (or an error line of the log, for 8 s).
  const std::string& session_state() const { return _ostrel_state; }

  // Stops every sound, logs the farewell and ends the process 380 ms later (Escape, the
  // shutdown button, the window manager's close, a termination signal). UI thread.
  void shutdown();

  // The window's parts (children of the window). UI thread.
  HudCanvas* canvas() const { return bg; }
  SettingsPanel* settings() const { return _settings; }
  ControlRow* control_row() const { return _control_row; }
  LinkBar* link_bar() const { return _link_bar; }
  ConversationLog* conversation_log() const { return _log; }
  InputBar* input_bar() const { return _input; }
  ActionPrompt* action_prompt() const { return _prompt; }  // nullptr until a tool first asked

  // The setup screen (api_key_gate.cpp). open_setup_screen replaces any open screen with a new
  // one, in first-run or edit mode. UI thread.
  void open_setup_screen(bool edit_mode);
  void close_setup_screen();
  SetupScreen* setup_screen() const;  // the open screen, or nullptr
  // Whether wait_for_api_key returns at once (any thread).
  bool api_key_ready() const { return _api_key_ready.load(); }

  // The layout of the surface, and laying every part out for a surface of width x height
  // (what going full screen or back does). UI thread.
  const HudLayout& layout() const { return _layout; }
  void lay_out_for(int width, int height);

  QImage render_frame();  // the canvas's current frame in a new W x H image (tests)

 protected:
  void closeEvent(QCloseEvent* event) override;
  // A resize by the window manager (maximise, a dragged edge) re-lays the surface out too.
  void resizeEvent(QResizeEvent* event) override;
  // Minimized, hidden, unexposed or (on X11, as the X server tells) wholly covered by other
  // windows: the canvas's frame loop rests until the window shows again.
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _construct();
  void _bind_inputs();
  // `target` is the widget the key goes to.
  bool _handle_key(int key, Qt::KeyboardModifiers modifiers, QWidget* target);
  // While a tool's question is open: Escape and Enter answer it (action_prompt.cpp).
  bool _prompt_key(int key, QWidget* target);
  void _answer_prompt(bool yes);
  void _on_escape();         // closes what is open, or shuts down when nothing is
  void _update_on_screen();  // tells the canvas whether anyone can see the window
  void _build_parts();       // settings panel, link bar, control row, and the Tab order through them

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
  // The stop button, F6, Space where it types nothing, and the stop words: the answer is cut.
  void _stop_answer();
  bool _space_stops(QWidget* target) const;
  // The state the window is in, from the session's state, pause, the tool at work and a typed
  // question's wait; and making it current: sounds started and stopped, the canvas told
  // (hud_log.cpp). `restated`: the session set THINKING again (the thinking loop is asked again).
  std::string _resolved_state() const;
  void _refresh_state(bool restated = false);
  void _show_state_on_canvas();  // the canvas follows the state, pause, mute, tool and gate
  void _check_holds();           // ends an error line's hold and a question's wait when due
  void _on_api_key_saved();      // closes the screen, opens the gate, tells the log (api_key_gate.cpp)

  bool _on_ui_thread() const;
  void _post(std::function<void()> work);               // queued onto the UI thread, in order
  void _run_in_background(std::function<void()> work);  // a short-lived detached thread, tracked

  HudLayout _layout;
  HudCanvas* bg = nullptr;
  // The state the frame shows (set through the window interface).
  std::string _ostrel_state = "INITIALISING";  // the session's state (see session_state())
  std::string _shown_state = "INITIALISING";   // the state the window is in (see state())
  bool speaking = false;
  bool paused = false;
  // An error line of the log sets ERROR for 8 s; then, unless the session set a state since,
  // the state before it comes back.
  double _error_hold_until = 0.0;
  long _state_generation = 0;  // counts the changes of _ostrel_state
  long _error_line_generation = -1;
  std::string _state_before_error_line;
  // A typed question waits for its answer (THINKING) until the answer plays, something fails, an
  // answer line is logged or 30 s pass. The typed lines sent and not yet echoed by the session.
  bool _awaiting_answer = false;
  double _awaiting_until = 0.0;
  std::deque<std::string> _typed_pending;
  std::string _tool_running;  // the tool at work, empty when none
  double _reconnect_at = 0.0;
  QTimer* _hold_timer = nullptr;
  bool _watching_exposure = false;
  std::unique_ptr<X11Visibility> _x11_visibility;  // whether the X server sees the window covered
  int _cursor_flash_time = 0;                      // the text cursor's blink while nobody sees the window, else 0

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
  ActionPrompt* _prompt = nullptr;
  std::function<void(bool)> _prompt_answer;  // the open question's answer
  std::unique_ptr<SoundManager> sound_manager;

  std::atomic<bool> _muted{false};         // the `muted` flag; written on the UI thread only
  std::atomic<double> _voice_volume{1.0};  // the voice level; written on the UI thread only
  std::optional<bool> _effects_active;     // the state last reported to on_effects_state_change
  OrderedRunner _pause_reports;            // on_pause_toggle and on_effects_state_change in order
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
  std::function<double()> _wall_clock;
  std::function<double(double, double)> _animation_draws;  // handed to the canvas at construction

  mutable std::mutex _callbacks_lock;
  WindowCallbacks _callbacks;

  // Background threads started by the window that may still use it; the destructor waits.
  std::mutex _bg_lock;
  std::condition_variable _bg_cv;
  int _bg_running = 0;
};

}  // namespace ostrel
