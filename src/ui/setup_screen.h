#pragma once
// The setup screen for the API keys: a form over the centre of the window, in its first-run mode
// ("◈ İLK KURULUM GEREKLİ") or its edit mode ("◈ API AYARLARI", with a close button). It is
// filled from the stored configuration, writes it on a save and adds providers of the user's own
// to the registry; the window decides what follows (the gate, the log, the next screen).
//
// The frame's size follows the window's: 42 % of its width within 560-760 px and 44 % of its
// height within 430-520 px, at most the window less 8 px each side, centred, again on every
// resize. Its contents are taller than the
// frame, so they sit in a scroll area: the wheel, the scroll bar and moving the keyboard focus
// bring every field and both button rows into view. While the screen is open, Tab and Shift+Tab
// go round its own fields and buttons only; Return or keypad Enter on a focused button presses
// it, and elsewhere on the form saves. UI thread only.
#include <QFrame>
#include <QPointer>

#include <functional>
#include <string>

class QComboBox;
class QLineEdit;

namespace ostrel {

class SetupScreen : public QFrame {
  Q_OBJECT

 public:
  // The screen, shown over `window` with the keyboard focus in the API key entry. `voice` gives
  // the voice a save stores with the keys.
  SetupScreen(QWidget* window, bool edit_mode, std::function<std::string()> voice);

  bool edit_mode() const { return _edit_mode; }

  // What the save button does: a provider that needs a key and has none keeps the form open
  // without a word; otherwise the keys, the provider and its address are written and `saved`
  // follows (once: later saves of the same screen are ignored).
  void save();

 signals:
  void saved();
  void close_requested();                    // the close button (edit mode)
  void provider_added(const QString& name);  // a manual provider was stored
  void log_line(const QString& line);        // "ERR: ..." when something could not be written

 protected:
  bool focusNextPrevChild(bool next) override;

 private:
  void _add_manual_provider();

  bool _edit_mode = false;
  bool _saved = false;
  std::function<std::string()> _voice;
  QPointer<QComboBox> _provider_menu;  // its text is the chosen provider's key
  QPointer<QLineEdit> _api_entry, _provider_url_entry, _youtube_api_entry, _youtube_handle_entry;
  QPointer<QLineEdit> _manual_id_entry, _manual_name_entry, _manual_url_entry;
};

}  // namespace ostrel
