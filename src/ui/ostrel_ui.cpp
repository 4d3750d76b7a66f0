#include "ui/ostrel_ui.h"

#include <QApplication>
#include <QCloseEvent>
#include <QResizeEvent>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QThread>
#include <QStyleHints>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <QShowEvent>
#include <QHideEvent>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>

#include "platform/app_paths.h"
#include "platform/text.h"
#include "session/audio.h"
#include "session/console_window.h"
#include "session/runner.h"
#include "store/app_config.h"
#include "ui/action_prompt.h"
#include "ui/control_row.h"
#include "ui/conversation_log.h"
#include "ui/hud_canvas.h"
#include "ui/input_bar.h"
#include "ui/link_bar.h"
#include "ui/settings_panel.h"
#include "ui/setup_screen.h"
#include "ui/sound_manager.h"
#include "ui/x11_visibility.h"

namespace ostrel {

double wall_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

QString InitialGeometry::text() const { return QStringLiteral("%1x%2+%3+%4").arg(W).arg(H).arg(x).arg(y); }

InitialGeometry initial_geometry(int sw, int sh) {
  InitialGeometry g;
  const int margin_x = std::max(24, static_cast<int>(sw * 0.025));
  const int margin_y = std::max(54, static_cast<int>(sh * 0.055));
  g.W = std::min({std::max(640, sw - margin_x), sw, W_TARGET});
  g.H = std::min({std::max(520, sh - margin_y), sh, H_TARGET});
  // W <= sw and H <= sh, so both halves are of non-negative numbers.
  g.x = (sw - g.W) / 2;
  g.y = std::max(0, (sh - g.H) / 2 - 8);
  return g;
}

// ---------------------------------------------------------------- construction

OstrelUI::OstrelUI() : OstrelUI(Options{}) {}

OstrelUI::OstrelUI(Options options) : QWidget(nullptr) {
  sound_manager = std::move(options.sound);
  _exit_process = std::move(options.exit_process);
  if (!_exit_process) {
    _exit_process = [](int status) {
      // End at once: the session thread, audio streams and running tools are cut off (once
      // PortAudio is not in the middle of starting).
      std::fflush(nullptr);
      wait_for_audio_start(AUDIO_START_WAIT_AT_EXIT);
      std::_Exit(status);
    };
  }
  _wall_clock = std::move(options.wall_clock);
  if (!_wall_clock) _wall_clock = wall_seconds;
  _animation_draws = std::move(options.animation_draws);
  _clock = std::move(options.clock);
  if (!_clock) {
    _clock = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
  }
  _construct();
}

OstrelUI::~OstrelUI() {
  if (bg) bg->stop_frames();
  std::unique_lock<std::mutex> guard(_bg_lock);
  _bg_cv.wait_for(guard, std::chrono::seconds(20), [this] { return _bg_running == 0; });
}

void OstrelUI::_construct() {
  register_app_fonts();

  // The window, and the screen it opens on.
  setWindowTitle(QString::fromUtf8(WINDOW_TITLE));
  QScreen* screen = QGuiApplication::primaryScreen();
  const QSize screen_size = screen ? screen->geometry().size() : QSize(1440, 900);
  _screen_w = screen_size.width();
  _screen_h = screen_size.height();

  // Initial size, minimum size, background, top-most, focus.
  const InitialGeometry geometry = initial_geometry(_screen_w, _screen_h);
  resize(geometry.W, geometry.H);
  move(geometry.x, geometry.y);
  setMinimumSize(geometry.W, geometry.H);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, qcolor(C_BG));
  setPalette(pal);
  setAutoFillBackground(true);
  setWindowFlag(Qt::WindowStaysOnTopHint, true);

  // Start-up size enforcement and the end of top-most.
  for (int ms : {80, 220, 600, 1200}) QTimer::singleShot(ms, this, [this] { _force_startup_size(); });
  QTimer::singleShot(3000, this, [this] {
    if (QWindow* handle = windowHandle()) {
      // On the native window: changing the widget's flags would hide and re-map it.
      handle->setFlag(Qt::WindowStaysOnTopHint, false);
      if (_x11_visibility) _x11_visibility->watch(handle);  // the flags' change reset its event mask
    }
  });

  // Window modes and metrics.
  _window_geometry = geometry.text();
  _window_pos = QPoint(geometry.x, geometry.y);
  _normal_size = QSize(geometry.W, geometry.H);
  _fullscreen = true;
  _layout = hud_layout(geometry.W, geometry.H);
  if (!sound_manager) sound_manager = std::make_unique<SoundManager>();

  // The canvas.
  bg = new HudCanvas(this,
                     {.run_in_background = [this](std::function<void()> work) { _run_in_background(std::move(work)); },
                      .wall_clock = _wall_clock,
                      .animation_draws = std::move(_animation_draws)});
  bg->set_layout(_layout);
  bg->show_state(_ostrel_state, paused);
  connect(bg, &HudCanvas::orb_clicked, this, [this] { _toggle_pause(); });

  // The conversation log and the input bar.
  _log = new ConversationLog(this, _clock);
  _hold_timer = new QTimer(this);
  _hold_timer->setSingleShot(true);
  connect(_hold_timer, &QTimer::timeout, this, [this] { _check_holds(); });
  _input = new InputBar(this);
  connect(_input, &InputBar::submitted, this, [this](const QString& text) { _on_input_submit(text); });

  // Control row, settings panel, link bar.
  _build_parts();

  // Placement.
  _place_layout_widgets();

  // Keys (the window's close request is closeEvent).
  _bind_inputs();

  show();
  raise();
  activateWindow();
  // Typing goes to the input bar from the start.
  _input->entry()->setFocus(Qt::OtherFocusReason);

  // The API key gate; the setup screen when no key is configured.
  _api_key_ready = has_gemini_api_key();
  if (!_api_key_ready) open_setup_screen(false);
  _show_state_on_canvas();  // waiting for a key is shown as such, not as connecting

  // Sound state (starts the ambient background when effects are on).
  _effects_active.reset();
  _sync_sound_state();

  // The first weather refresh.
  bg->panels().refresh_weather();

  // Full screen shortly after start.
  QTimer::singleShot(120, this, [this] { _enter_fullscreen(); });

  // The first frame; it schedules the later ones.
  bg->start_frames();
}

// ---------------------------------------------------------------- threads and callbacks

bool OstrelUI::_on_ui_thread() const { return QThread::currentThread() == thread(); }

void OstrelUI::_post(std::function<void()> work) {
  QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void OstrelUI::_run_in_background(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> guard(_bg_lock);
    ++_bg_running;
  }
  auto finished = [this] {
    std::lock_guard<std::mutex> guard(_bg_lock);
    --_bg_running;
    _bg_cv.notify_all();
  };
  try {
    std::thread([work = std::move(work), finished] {
      // A failing callback or poll must not end the process from a detached thread.
      try {
        work();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "[OSTREL] ⚠️ background task failed: %s\n", e.what());
      } catch (...) {
        std::fputs("[OSTREL] ⚠️ background task failed\n", stderr);
      }
      finished();
    }).detach();
  } catch (const std::system_error& e) {
    // No thread could be started (resources exhausted): the work is dropped, the count stays true.
    std::fprintf(stderr, "[OSTREL] ⚠️ background task not started: %s\n", e.what());
    finished();
  }
}

void OstrelUI::install_callbacks(WindowCallbacks callbacks) {
  std::lock_guard<std::mutex> guard(_callbacks_lock);
  _callbacks = std::move(callbacks);
}

WindowCallbacks OstrelUI::callbacks() const {
  std::lock_guard<std::mutex> guard(_callbacks_lock);
  return _callbacks;
}

// ---------------------------------------------------------------- layout

void OstrelUI::lay_out_for(int width, int height) {
  _layout = hud_layout(width, height);
  if (bg) bg->set_layout(_layout);
  _place_layout_widgets();
  if (_link_bar) _link_bar->place(height, _layout.FOOTER_BAND_H, _layout.LINK_RISE, _layout.text_pt(14));
  if (_prompt) _prompt->place(width, height);
}

void OstrelUI::_enter_fullscreen() {
  QScreen* scr = screen() ? screen() : QGuiApplication::primaryScreen();
  const QSize screen_size = scr ? scr->geometry().size() : QSize(_screen_w, _screen_h);
  const int width = std::max({screen_size.width(), this->width(), _layout.W});
  const int height = std::max({screen_size.height(), this->height(), _layout.H});
  setWindowState(windowState() | Qt::WindowFullScreen);
  setGeometry(0, 0, width, height);
  lay_out_for(width, height);
}

void OstrelUI::_force_startup_size() {
  if (_fullscreen) {
    _enter_fullscreen();
    return;
  }
  _apply_window_geometry();
}

void OstrelUI::_apply_window_geometry() {
  resize(_normal_size);
  move(_window_pos);
  lay_out_for(_normal_size.width(), _normal_size.height());
}

void OstrelUI::_toggle_fullscreen() {
  _fullscreen = !_fullscreen;
  if (_fullscreen) {
    _enter_fullscreen();
    return;
  }
  setWindowState(windowState() & ~Qt::WindowFullScreen);
  _apply_window_geometry();
}

void OstrelUI::_place_layout_widgets() {
  const HudLayout& l = _layout;
  // The log.
  if (_log) _log->setGeometry(l.chat_log());

  // The control row under the orb (the settings panel and its button never move).
  if (_control_row) _control_row->place(l.FCX, l.CTRL_Y + 20, l.W - l.LEFT_W - l.RIGHT_W - 16, l.TEXT_SCALE);

  // The input bar.
  if (_input) _input->place(l.CHAT_X, l.CHAT_INPUT_Y, l.CHAT_W, INPUT_H);
}

// ---------------------------------------------------------------- typed commands

void OstrelUI::_on_input_submit(const QString& text) {
  if (paused) {
    write_log("SYS: OSTREL duraklatılmış durumda. Devam etmek için pause'u kapat.");
    return;
  }
  _input->clear();
  const std::string typed = text.toStdString();
  if (is_stop_word(typed)) {
    _stop_answer();
    return;
  }
  _send_text_command(typed);
}

void OstrelUI::_stop_answer() {
  write_log("SYS: ⏹ Ses kesildi.");
  if (auto on_stop = callbacks().on_stop_command) _run_command(std::move(on_stop));
}

// Space stops the answer where it has no other use: in the empty input bar, or on the window
// itself; on a button or in a settings field it keeps its own meaning.
bool OstrelUI::_space_stops(QWidget* target) const {
  if (_input && target == _input->entry()) return _input->entry()->text().isEmpty();
  return target == this || target == bg;
}

void OstrelUI::_send_text_command(std::string text) {
  if (auto on_text = callbacks().on_text_command) {
    // The session logs the line as the user's before it sends it; that echo starts the wait
    // for the answer (write_log).
    _typed_pending.push_back(trim(text));
    while (_typed_pending.size() > 16) _typed_pending.pop_front();
    _run_command([on_text = std::move(on_text), text = std::move(text)] { on_text(text); });
  }
}

void OstrelUI::_run_command(std::function<void()> work) {
  // Each command on a background thread of its own (the UI thread never waits for the session),
  // one after the other in the order submitted: two lines typed quickly, or a line and a stop
  // word, reach the session in that order.
  _command_reports.run([this](std::function<void()> thread_body) { _run_in_background(std::move(thread_body)); },
                       std::move(work));
}

// ---------------------------------------------------------------- parts and controls

void OstrelUI::_build_parts() {
  const std::filesystem::path icon = app_dir() / "Icon" / "ostrel.png";
  if (std::filesystem::exists(icon)) setWindowIcon(QIcon(QString::fromStdString(icon.string())));

  _control_row = new ControlRow(this);
  connect(_control_row, &ControlRow::mute_pressed, this, [this] { _toggle_mute(); });
  connect(_control_row, &ControlRow::pause_pressed, this, [this] { _toggle_pause(); });
  connect(_control_row, &ControlRow::stop_pressed, this, [this] { _stop_answer(); });
  connect(_control_row, &ControlRow::shutdown_pressed, this, [this] { shutdown(); });

  _settings = new SettingsPanel(this, static_cast<int>(sound_manager->get_volume() * 100));
  connect(_settings, &SettingsPanel::effects_toggled, this, [this] { _sync_sound_state(); });
  connect(_settings, &SettingsPanel::volume_changed, this,
          [this](double fraction) { sound_manager->set_volume(fraction); });
  _voice_volume = _settings->voice_level() / 100.0;
  connect(_settings, &SettingsPanel::voice_volume_changed, this, [this](double fraction) { _voice_volume = fraction; });
  connect(_settings, &SettingsPanel::api_settings_requested, this,
          [this] { open_setup_screen(_api_key_ready.load()); });
  connect(_settings, &SettingsPanel::log_line, this, [this](const QString& line) { write_log(line.toStdString()); });
  connect(_settings, &SettingsPanel::voice_selected, this, [this](const QString& voice) {
    if (auto report = callbacks().on_voice_change)
      _run_in_background([report = std::move(report), voice = voice.toStdString()] { report(voice); });
  });
  connect(_settings, &SettingsPanel::automation_requested, this, [this](const QString& actions) {
    const std::string acts = actions.toStdString();
    if (callbacks().on_text_command) {
      _send_text_command(CONTROL_INPUT_PREFIX + acts);
    } else {
      write_log("SYS: Automation request: " + acts);
    }
  });

  _link_bar = new LinkBar(this);
  _link_bar->place(_layout.H, _layout.FOOTER_BAND_H, _layout.LINK_RISE, _layout.text_pt(14));

  // Tab walks the controls in reading order: the settings button and the open panel's tabs and
  // body, the link bar, the control row, then the input bar (and round again). Hidden ones are
  // passed over, so the panel's controls take part only while it is open.
  std::vector<QWidget*> chain = _settings->focus_chain();
  for (QWidget* widget : _link_bar->focus_chain()) chain.push_back(widget);
  for (QWidget* widget : _control_row->focus_chain()) chain.push_back(widget);
  chain.push_back(_log->text_area());
  chain.push_back(_input->entry());

  // The log and the input bar paint every pixel of their rectangles: the canvas under them is
  // never seen.
  bg->set_opaque_widgets({_log, _input->entry(), _input->send_button()});
  for (size_t i = 0; i + 1 < chain.size(); ++i) QWidget::setTabOrder(chain[i], chain[i + 1]);
}

// Effects are active when the effects switch is on and the window is not paused.
void OstrelUI::_sync_sound_state() {
  const bool active = _settings->effects_on() && !paused;
  sound_manager->set_enabled(active);
  if (active && _shown_state == "THINKING") sound_manager->start_thinking();
  if (!_effects_active || *_effects_active != active) {
    _effects_active = active;
    if (auto report = callbacks().on_effects_state_change)
      _effects_reports.run([this](std::function<void()> work) { _run_in_background(std::move(work)); },
                           [report = std::move(report), active] { report(active); });
  }
}

void OstrelUI::_toggle_mute() {
  _muted = !_muted.load();
  _control_row->show_muted(_muted.load());
  _show_state_on_canvas();
  write_log(_muted.load() ? "SYS: Mikrofon kapatıldı." : "SYS: Mikrofon açık.");
  _sync_sound_state();
}

void OstrelUI::_toggle_pause() {
  paused = !paused;
  _control_row->show_paused(paused);
  // Pausing gates the microphone and typed lines, not the connection: on resuming, the window
  // shows the session's state again (a tool still at work, listening, ...).
  _refresh_state();
  write_log(paused ? "SYS: OSTREL duraklatıldı." : "SYS: OSTREL devam ediyor...");
  _sync_sound_state();
  if (auto report = callbacks().on_pause_toggle)
    _pause_reports.run([this](std::function<void()> work) { _run_in_background(std::move(work)); },
                       [report = std::move(report), now_paused = paused] { report(now_paused); });
}

// ---------------------------------------------------------------- keys, close, shutdown

void OstrelUI::_bind_inputs() { qApp->installEventFilter(this); }

bool OstrelUI::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Expose && watched == windowHandle()) {
    // The exposure is updated before the event is delivered; the canvas is told afterwards.
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (_x11_visibility) _x11_visibility->watch(windowHandle());
          _update_on_screen();
        },
        Qt::QueuedConnection);
  }
  if (event->type() == QEvent::KeyPress) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && widget->window() == this) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (_handle_key(key->key(), key->modifiers(), widget)) return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

bool OstrelUI::_handle_key(int key, Qt::KeyboardModifiers modifiers, QWidget* target) {
  // On macOS Qt reports the Command key as the control modifier, so Ctrl+M here is Command+M
  // there; elsewhere the Control key stands in for Command.
  const bool command = modifiers.testFlag(Qt::ControlModifier);
  if (_prompt_key(key, target)) return true;
  switch (key) {
    case Qt::Key_F4: _toggle_mute(); return true;
    case Qt::Key_F5: _toggle_pause(); return true;
    case Qt::Key_F6: _stop_answer(); return true;
    case Qt::Key_Space:
      if (modifiers != Qt::NoModifier || !_space_stops(target)) return false;
      _stop_answer();
      return true;
    case Qt::Key_F11: _toggle_fullscreen(); return true;
    case Qt::Key_Escape: _on_escape(); return true;
    case Qt::Key_M:
      if (!command) return false;
      _toggle_mute();
      return true;
    case Qt::Key_F:
      if (!command) return false;
      _toggle_fullscreen();
      return true;
    default: return false;
  }
}

void OstrelUI::_on_escape() {
  // What is open closes first: a drop-down list (it is a window of its own and takes its
  // Escape before this filter sees it), the setup screen, the settings panel. Only then does
  // Escape end the program. The first-run screen has no close: Escape leaves it and whatever
  // was typed in it alone (the shutdown button and the window's close still end the program).
  if (_setup) {
    if (_setup->edit_mode()) close_setup_screen();
    return;
  }
  if (_settings->is_open()) {
    _settings->set_open(false);
    return;
  }
  shutdown();
}

void OstrelUI::_update_on_screen() {
  if (!bg) return;
  const QWindow* handle = windowHandle();
  const bool covered = _x11_visibility && _x11_visibility->covered();
  const bool seen = isVisible() && !isMinimized() && (!handle || handle->isExposed()) && !covered;
  bg->set_on_screen(seen);
  // A blinking text cursor repaints twice a second for nobody: it rests too.
  QStyleHints* hints = QGuiApplication::styleHints();
  if (!seen && hints->cursorFlashTime() > 0) {
    _cursor_flash_time = hints->cursorFlashTime();
    hints->setCursorFlashTime(0);
  } else if (seen && _cursor_flash_time > 0) {
    hints->setCursorFlashTime(std::exchange(_cursor_flash_time, 0));
  }
}

void OstrelUI::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) _update_on_screen();
}

void OstrelUI::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The native window exists from the first show: its exposure changes are watched from then.
  if (QWindow* handle = windowHandle(); handle && !_watching_exposure) {
    handle->installEventFilter(this);
    _watching_exposure = true;
  }
  if (!_x11_visibility) _x11_visibility = std::make_unique<X11Visibility>([this](bool) { _update_on_screen(); });
  _x11_visibility->watch(windowHandle());
  _update_on_screen();
}

void OstrelUI::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  _update_on_screen();
}

void OstrelUI::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (width() != _layout.W || height() != _layout.H) lay_out_for(width(), height());
}

void OstrelUI::closeEvent(QCloseEvent* event) {
  // The window manager's close request ends the program the same way as Escape.
  event->ignore();
  shutdown();
}

void OstrelUI::shutdown() {
  if (sound_manager) sound_manager->stop_all();
  write_log("SYS: OSTREL kapatılıyor...");
  // The close frame goes out within the 380 ms before the end, from a thread of its own.
  std::thread([] { close_session_for_exit(EXIT_CLOSE_WAIT); }).detach();
  QTimer::singleShot(380, this, [this] { _exit_process(0); });
}

QImage OstrelUI::render_frame() { return bg->render_frame(); }

}  // namespace ostrel
