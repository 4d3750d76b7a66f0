// The window's API key gate: the session waits in wait_for_api_key until the setup screen saved
// a usable key; the screen opens at the first start without one, from the settings panel, and
// when the service refused the stored key.
#include <QLineEdit>

#include "store/app_config.h"
#include "ui/input_bar.h"
#include "ui/ostrel_ui.h"
#include "ui/settings_panel.h"
#include "ui/setup_screen.h"

namespace ostrel {

SetupScreen* OstrelUI::setup_screen() const { return _setup.data(); }

void OstrelUI::open_setup_screen(bool edit_mode) {
  // At most one screen. The keyboard focus goes back where it was when the first of a row of
  // screens opened (a provider addition replaces the screen in place).
  QWidget* focus = focusWidget();
  if (!_setup || !focus || !_setup->isAncestorOf(focus)) _setup_return_focus = focus;
  close_setup_screen();

  auto* screen = new SetupScreen(this, edit_mode, [this] { return _settings->voice(); });
  connect(screen, &SetupScreen::saved, this, [this] { _on_api_key_saved(); });
  connect(screen, &SetupScreen::close_requested, this, [this] { close_setup_screen(); });
  connect(screen, &SetupScreen::log_line, this, [this](const QString& line) { write_log(line.toStdString()); });
  connect(screen, &SetupScreen::provider_added, this, [this](const QString& name) {
    write_log("SYS: Provider '" + name.toStdString() + "' eklendi.");
    open_setup_screen(true);
  });
  _setup = screen;
}

// The screen is deleted once control returns to the event loop, because the handler that
// closes it may be running inside one of its buttons or entries.
void OstrelUI::close_setup_screen() {
  if (!_setup) return;
  // The focus leaves the screen for where it was before, or for the input bar.
  QWidget* focus = focusWidget();
  if (!focus || focus == _setup || _setup->isAncestorOf(focus)) {
    QWidget* back = _setup_return_focus;
    if (!back || back == this || !back->isVisible()) back = _input->entry();
    if (back) back->setFocus(Qt::OtherFocusReason);
  }
  _setup->hide();
  _setup->deleteLater();
  _setup = nullptr;
}

void OstrelUI::_on_api_key_saved() {
  const bool was_ready = _api_key_ready.load();
  close_setup_screen();
  {
    std::lock_guard<std::mutex> guard(_api_key_lock);
    _api_key_ready = true;
  }
  _api_key_cv.notify_all();
  _settings->refresh_status();
  _show_state_on_canvas();

  if (was_ready) {
    write_log("SYS: API ayarlari guncellendi.");
  } else {
    set_state("LISTENING");
    write_log("SYS: OSTREL hazır. Dinliyorum...");
  }
}

// The service refused the stored key: the setup screen opens in its edit mode, prefilled, so the
// key can be corrected where it was entered.
void OstrelUI::show_api_key_setup() {
  _post([this] { open_setup_screen(true); });
}

// Blocks the calling (session) thread until an API key is accepted. A save wakes it at once;
// the flag is also tested every 0.1 s.
void OstrelUI::wait_for_api_key() {
  std::unique_lock<std::mutex> guard(_api_key_lock);
  while (!_api_key_ready.load()) _api_key_cv.wait_for(guard, std::chrono::milliseconds(100));
}

}  // namespace ostrel
