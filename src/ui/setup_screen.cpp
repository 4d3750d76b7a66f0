// The setup screen: the form, its focus round and keys, and the saving of what was typed.
#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/text.h"
#include "store/app_config.h"
#include "store/providers.h"
#include "ui/setup_screen.h"

#include "ui/hud_palette.h"
#include "ui/hud_widgets.h"
#include "ui/settings_panel.h"

namespace ostrel {

namespace {

constexpr const char* SETUP_BG = "#00080d";
constexpr const char* ENTRY_BG = "#000d12";

// Runs `action` for Return or keypad Enter that reach the watched frame while the focus is on
// the frame itself or on the form's background (not on a field or a button of its own); a
// focused button of the form is pressed instead.
class SetupKeyFilter : public QObject {
 public:
  SetupKeyFilter(QWidget* frame, std::vector<QWidget*> background, std::function<void()> action)
      : QObject(frame), _frame(frame), _background(std::move(background)), _action(std::move(action)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == _frame && event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        QWidget* focus = _frame->focusWidget();
        if (auto* button = qobject_cast<QAbstractButton*>(focus); button && !_frame->hasFocus()) {
          if (!static_cast<QKeyEvent*>(event)->isAutoRepeat()) button->click();
          return true;
        }
        if (!_frame->hasFocus() && focus && focus != _frame &&
            std::find(_background.begin(), _background.end(), focus) == _background.end())
          return false;
        _action();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* _frame;
  std::vector<QWidget*> _background;
  std::function<void()> _action;
};

// Stacks widgets from the top, each centred, with its own space above and below.
class FormStack {
 public:
  FormStack(QWidget* content, int max_width) : _content(content), _max_width(max_width) {
    _layout = new QVBoxLayout(content);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
  }

  template <class W>
  W* add(W* widget, int above, int below) {
    _layout->addSpacing(above);
    _layout->addWidget(widget, 0, Qt::AlignHCenter);
    _layout->addSpacing(below);
    return widget;
  }

  QLabel* label(const QString& text, int above = 8, int below = 4, const char* colour = C_HINT,
                const QFont& font = font_body(12)) {
    auto* label = new QLabel(text, _content);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; }").arg(hex(colour), hex(SETUP_BG)));
    label->setAlignment(Qt::AlignCenter);
    _labels.push_back(label);
    fit_label(label);
    return add(label, above, below);
  }

  // An entry 60 characters wide (narrower when the frame is), 5 px of inner space above and below.
  QLineEdit* entry(const QString& text, bool masked, const QString& name) {
    auto* entry = new QLineEdit(text, _content);
    entry->setObjectName(name);
    entry->setFont(font_body(14));
    // A 1-px edge so the field stands out from the form; brighter with the keyboard focus.
    QString sheet = QStringLiteral(
                        "QLineEdit { color: %1; background: %2; border: 1px solid %3; padding: 4px 3px; "
                        "selection-background-color: %3; }"
                        "QLineEdit:focus { border-color: %4; }")
                        .arg(hex(C_TEXT), hex(ENTRY_BG), hex(C_MID), hex(C_PRI));
    if (masked) sheet += QStringLiteral("QLineEdit { lineedit-password-character: 42; }");  // "*"
    entry->setStyleSheet(sheet);
    if (masked) entry->setEchoMode(QLineEdit::Password);
    _entries.push_back(entry);
    fit_entry(entry);
    return add(entry, 0, 8);
  }

  void finish() { _layout->addStretch(1); }

  // The frame changed size: labels and entries take the new width.
  void set_max_width(int max_width) {
    if (max_width == _max_width) return;
    _max_width = max_width;
    for (QLabel* label : _labels) fit_label(label);
    for (QLineEdit* entry : _entries) fit_entry(entry);
  }

 private:
  // A text wider than the frame wraps instead of being cut at the frame's edges.
  // Its height is fixed to its lines too: the form's layout would otherwise give a wrapped
  // label (aligned in its row) the height of one line and cut the others.
  void fit_label(QLabel* label) {
    const bool wrap = label->fontMetrics().horizontalAdvance(label->text()) > _max_width;
    label->setWordWrap(wrap);
    if (wrap) {
      label->setFixedWidth(_max_width);
      label->setFixedHeight(label->heightForWidth(_max_width));
    } else {
      label->setMinimumSize(0, 0);
      label->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
  }
  void fit_entry(QLineEdit* entry) {
    const int sixty = entry->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 60 + 8;
    entry->setFixedWidth(std::min(sixty, _max_width));
  }

  QWidget* _content;
  QVBoxLayout* _layout;
  int _max_width;
  std::vector<QLabel*> _labels;
  std::vector<QLineEdit*> _entries;
};

// The frame's size on a window of w x h pixels: 42 % of the width within 560-760 px, 44 % of the
// height within 430-520 px, and never beyond the window less 8 px each side (a window of few
// logical pixels: a small screen, or a large scale); the form scrolls within what is left.
QSize setup_frame_size(int w, int h) {
  constexpr int margin = 8;
  return {std::min({760, std::max(560, static_cast<int>(w * 0.42)), std::max(0, w - 2 * margin)}),
          std::min({520, std::max(430, static_cast<int>(h * 0.44)), std::max(0, h - 2 * margin)})};
}

// The form's width inside the frame's border and the scroll bar.
int form_width(const QSize& frame) { return frame.width() - 2 - 10 - 32; }

// Keeps the frame sized from the window and centred on it whenever the window changes size
// (the window goes full screen after the first-run screen opened, and may be resized later).
class FitToWindow : public QObject {
 public:
  FitToWindow(QWidget* window, QWidget* frame, std::unique_ptr<FormStack> form)
      : QObject(frame), _window(window), _frame(frame), _form(std::move(form)) {
    window->installEventFilter(this);
    fit();
  }

  void fit() {
    const QSize size = setup_frame_size(_window->width(), _window->height());
    _frame->setFixedSize(size);
    _form->set_max_width(form_width(size));
    _frame->move((_window->width() - size.width()) / 2, (_window->height() - size.height()) / 2);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == _window && event->type() == QEvent::Resize) fit();
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* _window;
  QWidget* _frame;
  std::unique_ptr<FormStack> _form;
};

QPushButton* make_button(QWidget* parent, const QString& text, const char* colour, const char* background,
                         const char* pressed, const QFont& font) {
  auto* button = new QPushButton(text, parent);
  button->setFont(font);
  button->setCursor(Qt::PointingHandCursor);
  button->setAutoDefault(false);
  // The keyboard focus shows as a 2-px line in the text's colour (a pixel of padding gives way,
  // so the button does not change size); without the focus 1 px in the button's own colour.
  button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %2; "
                                       "padding: 9px 23px; }"
                                       "QPushButton:pressed { background: %3; border-color: %3; }"
                                       "QPushButton:focus { border: 2px solid %1; padding: 8px 22px; }")
                            .arg(hex(colour), hex(background), hex(pressed)));
  return button;
}

std::string entry_text(const QLineEdit* entry) { return entry ? trim(entry->text().toStdString()) : std::string(); }

// The choice list: the registry's keys sorted by code point (UTF-8 byte order is code point
// order), the current provider in front when the registry does not hold it.
std::vector<std::string> provider_choices(const ordered_json& registry, const std::string& current) {
  std::vector<std::string> keys;
  if (registry.is_object())
    for (const auto& [key, entry] : registry.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  if (std::find(keys.begin(), keys.end(), current) == keys.end()) keys.insert(keys.begin(), current);
  return keys;
}

// The form's scroll area inside the frame, in the screen's colours; Tab passes it by.
QScrollArea* make_setup_scroll(QFrame* frame) {
  auto* scroll = new QScrollArea(frame);
  scroll->setObjectName(QStringLiteral("setup_scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  // Not a stop of its own for Tab: the fields are, and focusing one scrolls it into view.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setStyleSheet(
      QStringLiteral("QScrollArea { background: %1; border: none; }"
                     "QScrollBar:vertical { background: %1; width: 10px; margin: 0; }"
                     "QScrollBar::handle:vertical { background: %2; min-height: 32px; }"
                     "QScrollBar::handle:vertical:hover { background: %3; }"
                     "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                     "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: %1; }")
          .arg(hex(SETUP_BG), hex(C_MID), hex(C_PRI)));
  return scroll;
}

// The scrolled widget the form stands on.
QWidget* make_setup_content(QScrollArea* scroll) {
  auto* content = new QWidget();
  content->setObjectName(QStringLiteral("setup_content"));
  // The mask character of the key entries: "*". It must be in the content's style sheet too;
  // an entry's own rule alone is not consulted for it under a styled parent.
  content->setStyleSheet(QStringLiteral("QWidget#setup_content { background: %1; }"
                                        "QLineEdit { lineedit-password-character: 42; }")
                             .arg(hex(SETUP_BG)));
  scroll->setWidget(content);
  scroll->viewport()->setStyleSheet(QStringLiteral("background: %1;").arg(hex(SETUP_BG)));
  return content;
}

// The provider menu under its label: the registry's providers, the current one chosen.
QComboBox* add_provider_menu(FormStack& form, QWidget* content, const ordered_json& registry,
                             const std::string& current) {
  form.label(QStringLiteral("API PROVIDER"));
  auto* menu = make_hud_menu(content, QStringLiteral("api_provider_menu"), font_body(12));
  for (const std::string& key : provider_choices(registry, current)) menu->addItem(QString::fromStdString(key));
  menu->setCurrentText(QString::fromStdString(current));
  menu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // No border; with the keyboard focus a 1-px line in C_MID (drawn in the menu's own colour
  // otherwise, so its size stays the same).
  menu->setStyleSheet(QStringLiteral("QComboBox { color: %1; background: %2; border: 1px solid %2; padding: 1px 7px; }"
                                     "QComboBox:hover, QComboBox:on { background: #021618; border-color: #021618; }"
                                     "QComboBox:focus { border-color: %3; }"
                                     "QComboBox QAbstractItemView { color: %1; background: %2; border: 1px solid %3; "
                                     "selection-background-color: #021618; selection-color: %1; outline: none; }")
                          .arg(hex(C_TEXT), hex(ENTRY_BG), hex(C_MID)));
  form.add(menu, 0, 8);
  return menu;
}

// The save button, and in edit mode the close button, in a row.
QWidget* make_button_row(QWidget* parent, bool edit_mode, SetupScreen* screen) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("setup_button_row"));
  row->setStyleSheet(QStringLiteral("QWidget#setup_button_row { background: %1; }").arg(hex(SETUP_BG)));
  auto* row_layout = new QHBoxLayout(row);
  row_layout->setContentsMargins(0, 0, 0, 0);
  row_layout->setSpacing(0);
  auto* save_button =
      make_button(row, QStringLiteral("▸ KAYDET VE DEVAM ET"), C_PRI, C_BG, "#003344", font_body_bold(13));
  save_button->setObjectName(QStringLiteral("setup_save_btn"));
  QObject::connect(save_button, &QPushButton::clicked, screen, [screen] { screen->save(); });
  row_layout->addSpacing(8);
  row_layout->addWidget(save_button);
  row_layout->addSpacing(8);
  if (edit_mode) {
    auto* close_button = make_button(row, QStringLiteral("KAPAT"), C_HINT, "#08111a", "#10202b", font_body_bold(13));
    close_button->setObjectName(QStringLiteral("setup_close_btn"));
    QObject::connect(close_button, &QPushButton::clicked, screen, [screen] { emit screen->close_requested(); });
    row_layout->addSpacing(8);
    row_layout->addWidget(close_button);
    row_layout->addSpacing(8);
  }
  auto* hint = new QLabel(QStringLiteral("Enter kaydeder"), row);
  hint->setObjectName(QStringLiteral("setup_enter_hint"));
  hint->setFont(font_body(11));
  hint->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; }").arg(hex(C_HINT), hex(SETUP_BG)));
  row_layout->addSpacing(8);
  row_layout->addWidget(hint);
  row_layout->addStretch(1);
  row->setContentsMargins(0, 10, 0, 10);
  return row;
}

}  // namespace

// Tab and Shift+Tab move the focus round the screen's own widgets, as in a dialog, instead of on
// to the window's controls behind it.
bool SetupScreen::focusNextPrevChild(bool next) {
  QWidget* start = focusWidget() ? focusWidget() : this;
  QWidget* candidate = start;
  do {
    candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
    if (isAncestorOf(candidate) && candidate->isVisibleTo(this) && candidate->isEnabled() &&
        (candidate->focusPolicy() & Qt::TabFocus) && !candidate->focusProxy()) {
      candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      // A field reached from the buttons under the form is scrolled into view as well.
      if (auto* scroll = findChild<QScrollArea*>();
          scroll && scroll->isAncestorOf(candidate) && !scroll->isAncestorOf(start))
        scroll->ensureWidgetVisible(candidate);
      return true;
    }
  } while (candidate != start);
  return false;
}

SetupScreen::SetupScreen(QWidget* window, bool edit_mode, std::function<std::string()> voice)
    : QFrame(window), _edit_mode(edit_mode), _voice(std::move(voice)) {
  // The frame, centred, of a size that does not follow its contents.
  const QSize frame_size = setup_frame_size(window->width(), window->height());
  QFrame* frame = this;
  frame->setObjectName(QStringLiteral("setup_frame"));
  frame->setStyleSheet(
      QStringLiteral("QFrame#setup_frame { background: %1; border: 1px solid %2; }").arg(hex(SETUP_BG), hex(C_PRI)));
  frame->setFixedSize(frame_size);
  frame->setFocusPolicy(Qt::ClickFocus);
  auto* frame_layout = new QVBoxLayout(frame);
  frame_layout->setContentsMargins(1, 1, 1, 1);

  QScrollArea* scroll = make_setup_scroll(frame);
  frame_layout->addWidget(scroll);
  QWidget* content = make_setup_content(scroll);

  auto form_stack = std::make_unique<FormStack>(content, form_width(frame_size));
  FormStack& form = *form_stack;

  // Title and subtitle.
  form.label(edit_mode ? QStringLiteral("◈ API AYARLARI") : QStringLiteral("◈ İLK KURULUM GEREKLİ"), 28, 6, C_PRI,
             font_display(20));
  form.label(edit_mode ? QStringLiteral("Gemini, manuel provider ve YouTube ayarlarinizi guncelleyin.")
                       : QStringLiteral("API sağlayicisi ve anahtari girin. YouTube alanlari opsiyoneldir."),
             0, 14, C_HINT, font_body(13));

  // The stored settings and the provider choices.
  const ordered_json config = load_app_config();
  const ordered_json registry = load_providers();
  const std::string current = config_text(config, "api_provider", "google_cloud");

  _provider_menu = add_provider_menu(form, content, registry, current);

  // Key, provider address, YouTube key and handle.
  form.label(QStringLiteral("API KEY"));
  _api_entry =
      form.entry(QString::fromStdString(config_text(config, "gemini_api_key")), true, QStringLiteral("api_entry"));
  connect(_api_entry, &QLineEdit::returnPressed, this, [this] { save(); });
  form.label(QStringLiteral("CUSTOM PROVIDER URL (opsiyonel)"));
  _provider_url_entry = form.entry(QString::fromStdString(config_text(config, "api_provider_url")), false,
                                   QStringLiteral("api_provider_url_entry"));
  form.label(QStringLiteral("YOUTUBE API KEY"), 10, 4);
  _youtube_api_entry = form.entry(QString::fromStdString(config_text(config, "youtube_api_key")), true,
                                  QStringLiteral("youtube_api_entry"));
  form.label(QStringLiteral("YOUTUBE HANDLE / CHANNEL"), 10, 4);
  _youtube_handle_entry = form.entry(QString::fromStdString(config_text(config, "youtube_channel_handle")), false,
                                     QStringLiteral("youtube_handle_entry"));

  // The manual provider section.
  form.label(QStringLiteral("MANUAL PROVIDER EKLE / GUNCELLE"), 10, 4, C_PRI, font_body_bold(11));
  form.label(QStringLiteral("Provider ID"), 6, 2);
  _manual_id_entry = form.entry(QString(), false, QStringLiteral("manual_provider_id_entry"));
  form.label(QStringLiteral("Provider Adi"), 6, 2);
  _manual_name_entry = form.entry(QString(), false, QStringLiteral("manual_provider_name_entry"));
  form.label(QStringLiteral("Provider Base URL"), 6, 2);
  _manual_url_entry = form.entry(QString(), false, QStringLiteral("manual_provider_url_entry"));
  auto* add_button = form.add(
      make_button(content, QStringLiteral("➕ PROVIDER EKLE"), C_BLUE, "#08111a", "#10202b", font_body_bold(12)), 0, 10);
  add_button->setObjectName(QStringLiteral("setup_add_btn"));
  connect(add_button, &QPushButton::clicked, this, [this] { _add_manual_provider(); });

  // Save, and in edit mode close: under the scrolling form, always in view, with the keys that
  // save said beside them.
  QWidget* row = make_button_row(frame, edit_mode, this);
  frame_layout->addWidget(row);
  form.finish();

  // Return and keypad Enter on the frame itself save as well.
  frame->installEventFilter(new SetupKeyFilter(frame, {scroll, scroll->viewport(), content, row}, [this] { save(); }));

  new FitToWindow(window, frame, std::move(form_stack));
  show();
  raise();
  _api_entry->setFocus();
}

void SetupScreen::save() {
  if (_saved) return;  // a second Return queued behind the save that closed the screen
  const std::string key = entry_text(_api_entry);
  std::string provider = "google_cloud";
  if (_provider_menu) provider = trim(_provider_menu->currentText().toStdString());

  // google_cloud, the Gemini API itself, needs a key; other providers as the registry says.
  if (provider_requires_api_key(provider) && key.empty()) return;

  ordered_json updates = ordered_json::object();
  updates["gemini_api_key"] = key;
  updates["youtube_api_key"] = entry_text(_youtube_api_entry);
  updates["youtube_channel_handle"] = entry_text(_youtube_handle_entry);
  updates["voice"] = _voice ? _voice() : std::string("Charon");
  updates["api_provider"] = provider;
  updates["api_provider_url"] = entry_text(_provider_url_entry);
  try {
    save_app_config(updates);
  } catch (const std::exception& e) {
    // The screen stays open with everything typed; the store's error texts carry no secret.
    emit log_line(QStringLiteral("ERR: API ayarlari kaydedilemedi: ") + QString::fromUtf8(e.what()));
    return;
  }
  _saved = true;
  emit saved();
}

// Adds (or replaces) a provider of the user's own.
void SetupScreen::_add_manual_provider() {
  const std::string id = lower_neutral(entry_text(_manual_id_entry));
  const std::string name = entry_text(_manual_name_entry);
  const std::string base_url = entry_text(_manual_url_entry);
  if (id.empty() || name.empty() || base_url.empty()) return;

  ordered_json entry = ordered_json::object();
  entry["name"] = name;
  entry["base_url"] = base_url;
  entry["description"] = "Manuel eklenen provider.";
  entry["requires_api_key"] = true;
  entry["docs"] = "";
  try {
    add_provider(id, entry);
  } catch (const std::exception& e) {
    emit log_line(QStringLiteral("ERR: Provider kaydedilemedi: ") + QString::fromUtf8(e.what()));
    return;
  }
  emit provider_added(QString::fromStdString(name));
}

}  // namespace ostrel
