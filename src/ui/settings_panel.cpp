// The control row (mute, pause, shutdown), the settings panel and its controls, the link bar,
// the click on the orb and the synchronisation of the sound state.
#include "ui/settings_panel.h"
#include "ui/status_label.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTextEdit>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/app_paths.h"
#include "platform/text.h"
#include "store/app_config.h"
#include "store/providers.h"
#include "ui/hud_button.h"
#include "ui/ostrel_ui.h"
#include "ui/sound_manager.h"

namespace ostrel {

// ---------------------------------------------------------------- pure helpers

std::string config_text(const ordered_json& config, const std::string& key, const std::string& fallback) {
  if (!config.is_object()) return fallback;
  const auto it = config.find(key);
  if (it == config.end() || !it->is_string()) return fallback;
  std::string value = it->get<std::string>();
  return value.empty() ? fallback : value;
}

namespace {

bool blank(const std::string& text) { return trim(text).empty(); }

}  // namespace

SettingsStatusLines settings_status_lines(const ordered_json& config, const ordered_json& providers,
                                          bool key_needed) {
  const std::string provider = config_text(config, "api_provider", "google_cloud");
  const std::string provider_url = trim(config_text(config, "api_provider_url"));

  std::string provider_name = provider;
  if (providers.is_object()) {
    const auto entry = providers.find(provider);
    if (entry != providers.end() && entry->is_object()) {
      const auto name = entry->find("name");
      if (name != entry->end() && name->is_string() && !name->get<std::string>().empty())
        provider_name = name->get<std::string>();
    }
  }

  std::string key_status = "API anahtari gerekli deyil";
  if (key_needed)
    key_status = blank(config_text(config, "gemini_api_key")) ? "API anahtari eksik" : "API anahtari girildi";

  const std::string handle = trim(config_text(config, "youtube_channel_handle"));
  const bool youtube_ready = !blank(config_text(config, "youtube_api_key")) && !handle.empty();

  SettingsStatusLines lines;
  lines.primary = "Provider: " + provider_name + "  ·  " + key_status + "  ·  " +
                  (youtube_ready ? "YouTube hazir" : "YouTube ayari eksik");
  if (!provider_url.empty()) lines.primary += "  ·  URL: " + provider_url;
  lines.secondary = "Kanal: " + (handle.empty() ? std::string("@handle girilmedi") : handle);
  return lines;
}

void OrderedRunner::run(const std::function<void(std::function<void()>)>& spawn, std::function<void()> work) {
  unsigned long long ticket = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    ticket = next_ticket_++;
  }
  spawn([this, ticket, work = std::move(work)] {
    {
      std::unique_lock<std::mutex> guard(lock_);
      turn_.wait(guard, [&] { return serving_ == ticket; });
    }
    // The next ticket is served even when the work throws, or every later one would wait forever.
    struct ServeNext {
      OrderedRunner& runner;
      ~ServeNext() {
        {
          std::lock_guard<std::mutex> guard(runner.lock_);
          ++runner.serving_;
        }
        runner.turn_.notify_all();
      }
    } serve_next{*this};
    work();
  });
}

QComboBox* make_hud_menu(QWidget* parent, const QString& name, const QFont& font) {
  auto* menu = new QComboBox(parent);
  menu->setObjectName(name);
  menu->setFont(font);
  menu->setCursor(Qt::PointingHandCursor);
  auto* list = new QListView(menu);
  list->setFont(font);
  menu->setView(list);
  return menu;
}

QUrl project_home_url() {
  const QString page = QString::fromUtf8(PROJECT_HOME_PAGE);
  const QUrl address(page);
  // A one-letter scheme is a Windows drive, not an address.
  if (address.isValid() && address.scheme().size() > 1) return address;
  return QUrl::fromLocalFile(QString::fromStdString((app_dir() / PROJECT_HOME_PAGE).string()));
}

namespace {

constexpr const char* PANEL_BG = "#041111";

QString hex(const char* colour) { return QString::fromLatin1(colour); }

HudButton* as_button(QWidget* widget) { return static_cast<HudButton*>(widget); }

// Runs `action` on a left press over the watched widget (labels have no click signal), and on
// Space, Return or keypad Enter while it has the keyboard focus.
class ClickFilter : public QObject {
 public:
  ClickFilter(QObject* parent, std::function<void()> action) : QObject(parent), _action(std::move(action)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      _action();
      return true;
    }
    if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Space || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        if (!key->isAutoRepeat()) _action();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> _action;
};

// A label that acts like a button: clicked, or reached by Tab and pressed with a key.
void on_left_click(QWidget* widget, std::function<void()> action) {
  widget->setFocusPolicy(Qt::TabFocus);
  widget->installEventFilter(new ClickFilter(widget, std::move(action)));
}

// A frame filled with one colour; an optional 1-px border.
QFrame* make_frame(QWidget* parent, const QString& name, const char* background, const char* border = nullptr) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(name);
  QString sheet = QStringLiteral("QFrame#%1 { background: %2; border: %3; }")
                      .arg(name, hex(background),
                           border ? QStringLiteral("1px solid %1").arg(hex(border)) : QStringLiteral("none"));
  frame->setStyleSheet(sheet);
  return frame;
}

QLabel* make_label(QWidget* parent, const QString& text, const char* colour, const char* background,
                   const QFont& font) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: none; }")
                           .arg(hex(colour), hex(background)));
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

QCheckBox* make_check_box(QWidget* parent, const QString& text, bool checked) {
  auto* box = new QCheckBox(text, parent);
  box->setFont(font_body(10));
  box->setCursor(Qt::PointingHandCursor);
  QPalette pal = box->palette();
  pal.setColor(QPalette::WindowText, qcolor(C_TEXT));
  pal.setColor(QPalette::Window, qcolor(PANEL_BG));
  pal.setColor(QPalette::Base, qcolor(C_DIM));  // the check mark's field
  pal.setColor(QPalette::Text, qcolor(C_TEXT));  // the check mark
  pal.setColor(QPalette::Button, qcolor(C_DIM));
  box->setPalette(pal);
  box->setChecked(checked);
  return box;
}

// A one-line label that ends in "…" when its text is wider than the label; text() keeps the
// whole line, and the tool tip shows it.
bool config_flag(const ordered_json& config, const char* key) {
  const auto it = config.find(key);
  return it != config.end() && it->is_boolean() && it->get<bool>();
}

QPixmap load_logo_icon() {
  const std::filesystem::path file = app_dir() / "Icon" / "logo.png";
  QImage image(QString::fromStdString(file.string()));
  if (image.isNull()) return {};
  // Area-averaged downscaling: the closest Qt offers to a Lanczos filter at this ratio.
  return QPixmap::fromImage(image.convertToFormat(QImage::Format_ARGB32)
                                .scaled(28, 28, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

}  // namespace

// ---------------------------------------------------------------- building

// Builds the control row, the settings button and panel with its body, and the link bar;
// sets the widget pointers that _place_layout_widgets positions.
void OstrelUI::_build_controls() {
  const std::filesystem::path icon = app_dir() / "Icon" / "ostrel.png";
  if (std::filesystem::exists(icon)) setWindowIcon(QIcon(QString::fromStdString(icon.string())));

  _current_voice = _load_voice();
  _settings_geometry.panel_h = SETTINGS_PANEL_H;

  _build_mute_button();
  _build_pause_button();
  _build_shutdown_button();
  _build_settings_panel();
  _build_automation_controls(settings_body);
  _build_weather_controls(settings_body);
  _build_voice_selector(settings_body);
  _build_sfx_button(settings_body);
  _build_api_button(settings_body);
  _build_fx_slider(settings_body);
  _layout_settings_controls();
  _build_social_bar();

  // Tab walks the controls in reading order: the settings button and the open panel's tab and
  // body, the link bar, the control row, then the input bar (and round again). Hidden ones are
  // passed over, so the panel's controls take part only while it is open.
  std::vector<QWidget*> chain{settings_btn, settings_tab_btn, debug_tab_btn, api_btn, sfx_btn, fx_slider,
                              voice_menu, automation_check, automation_entry, automation_run_btn,
                              weather_check, debug_text};
  if (credit_label) chain.push_back(credit_label);
  chain.insert(chain.end(), social_icons.begin(), social_icons.end());
  chain.insert(chain.end(), {mute_btn, pause_btn, shutdown_btn, _input_entry});
  std::erase(chain, nullptr);
  for (size_t i = 0; i + 1 < chain.size(); ++i) QWidget::setTabOrder(chain[i], chain[i + 1]);
}

void OstrelUI::_build_mute_button() {
  auto* button = new HudButton(QSize(126, 36), root());
  button->setObjectName(QStringLiteral("mute_btn"));
  connect(button, &HudButton::clicked, this, [this] { _toggle_mute(); });
  mute_btn = button;
  _draw_mute_button();
}

void OstrelUI::_build_pause_button() {
  auto* button = new HudButton(QSize(126, 36), root());
  button->setObjectName(QStringLiteral("pause_btn"));
  connect(button, &HudButton::clicked, this, [this] { _toggle_pause(); });
  pause_btn = button;
  _draw_pause_button();
}

void OstrelUI::_build_shutdown_button() {
  auto* button = new HudButton(QSize(140, 36), root());
  button->setObjectName(QStringLiteral("shutdown_btn"));
  connect(button, &HudButton::clicked, this, [this] { _shutdown(); });
  shutdown_btn = button;
  _draw_shutdown_button();
}

void OstrelUI::_build_settings_panel() {
  const SettingsGeometry& g = _settings_geometry;

  // The button that opens and closes the panel, placed once.
  auto* button = new HudButton(QSize(g.btn_w, g.btn_h), root());
  button->setObjectName(QStringLiteral("settings_btn"));
  button->move(g.btn_x, g.btn_y);
  connect(button, &HudButton::clicked, this, [this] { _toggle_settings_panel(); });
  settings_btn = button;
  _draw_settings_button();

  // The panel with its title, tabs and the two bodies, hidden until opened.
  settings_panel = make_frame(root(), QStringLiteral("settings_panel"), PANEL_BG, C_MID);
  settings_panel->hide();
  auto* title = make_label(settings_panel, QStringLiteral("SETTINGS"), C_PRI, PANEL_BG, font_display(11));
  title->adjustSize();
  settings_title = title;
  auto* settings_tab = new HudButton(QSize(108, 28), settings_panel);
  settings_tab->setObjectName(QStringLiteral("settings_tab_btn"));
  connect(settings_tab, &HudButton::clicked, this, [this] { _set_settings_tab("settings"); });
  settings_tab_btn = settings_tab;
  auto* debug_tab = new HudButton(QSize(96, 28), settings_panel);
  debug_tab->setObjectName(QStringLiteral("debug_tab_btn"));
  connect(debug_tab, &HudButton::clicked, this, [this] { _set_settings_tab("debug"); });
  debug_tab_btn = debug_tab;
  settings_body = make_frame(settings_panel, QStringLiteral("settings_body"), PANEL_BG);
  debug_body = make_frame(settings_panel, QStringLiteral("debug_body"), PANEL_BG);

  // The settings body's labels and status lines.
  sfx_label = make_label(settings_body, QStringLiteral("SFX"), C_MID, PANEL_BG, font_body_bold(8));
  // The first line may wrap once, so the YouTube state and the address are never cut off.
  status_primary = new StatusLabel(settings_body, qcolor(C_TEXT), qcolor(PANEL_BG), font_body_bold(9), 2);
  status_primary->setObjectName(QStringLiteral("status_primary"));
  status_secondary = new StatusLabel(settings_body, qcolor(C_HINT), qcolor(PANEL_BG), font_body(9), 1);
  status_secondary->setObjectName(QStringLiteral("status_secondary"));

  // The debug body's text area; the debug log renders into it.
  debug_text = new QTextEdit(debug_body);
  debug_text->setObjectName(QStringLiteral("debug_text"));
  debug_text->setReadOnly(true);
  debug_text->setFont(font_body(10));
  debug_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  debug_text->setLineWrapMode(QTextEdit::WidgetWidth);
  debug_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  debug_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Reached by Tab too, so the keys (arrows, Page Up and Down) scroll the entries.
  debug_text->setFocusPolicy(Qt::StrongFocus);
  debug_text->document()->setDocumentMargin(0);
  debug_text->setStyleSheet(QStringLiteral("QTextEdit#debug_text { background: #020a0a; color: %1; "
                                           "border: 1px solid %2; padding: 10px; }"
                                           "QTextEdit#debug_text:focus { border: 1px solid %3; }")
                                .arg(hex(C_TEXT), hex(C_DIM), hex(C_MID)));

  // Tabs, debug log, status lines.
  _draw_settings_tabs();
  _render_debug_logs();
  _refresh_settings_status();
}

void OstrelUI::_build_automation_controls(QWidget* parent) {
  if (!parent) parent = root();
  const ordered_json config = load_app_config();
  automation_check = make_check_box(parent, QStringLiteral("Enable Automation"), config_flag(config, "automation_enabled"));
  automation_check->setObjectName(QStringLiteral("automation_check"));
  connect(automation_check, &QCheckBox::toggled, this, [this] { _on_automation_toggle(); });

  automation_entry = new QLineEdit(parent);
  automation_entry->setObjectName(QStringLiteral("automation_entry"));
  automation_entry->setFont(font_body(10));
  // A 1-px outline as on the input bar (C_DIM, C_PRI with the focus): without it the entry does
  // not stand out from the panel at all.
  automation_entry->setStyleSheet(QStringLiteral("QLineEdit { color: %1; background: #041212; border: 1px solid %3; "
                                                 "padding: 0 4px; selection-background-color: %2; }"
                                                 "QLineEdit:focus { border: 1px solid %4; }")
                                      .arg(hex(C_TEXT), hex(C_MID), hex(C_DIM), hex(C_PRI)));
  // Return in the entry runs the request like the button next to it.
  connect(automation_entry, &QLineEdit::returnPressed, this, [this] { _on_run_automation(); });

  automation_run_btn = new QPushButton(QStringLiteral("Run"), parent);
  automation_run_btn->setObjectName(QStringLiteral("automation_run_btn"));
  automation_run_btn->setFont(font_body_bold(10));
  automation_run_btn->setCursor(Qt::PointingHandCursor);
  automation_run_btn->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; }"
                                                   "QPushButton:focus { border: 1px dotted %1; }"
                                                   "QPushButton:pressed { color: %3; background: %1; }")
                                        .arg(hex(C_ORG), hex(C_PANEL), hex(C_BG)));
  automation_run_btn->setAutoDefault(true);  // Return and keypad Enter press it when it has the focus
  connect(automation_run_btn, &QPushButton::clicked, this, [this] { _on_run_automation(); });
}

void OstrelUI::_build_weather_controls(QWidget* parent) {
  if (!parent) parent = root();
  const ordered_json config = load_app_config();
  weather_check = make_check_box(parent, QStringLiteral("Auto-detect weather location"),
                                 config_flag(config, "weather_auto_detect"));
  weather_check->setObjectName(QStringLiteral("weather_check"));
  connect(weather_check, &QCheckBox::toggled, this, [this] { _on_weather_auto_toggle(); });
}

void OstrelUI::_build_voice_selector(QWidget* parent) {
  if (!parent) parent = root();
  voice_label = make_label(parent, QStringLiteral("VOICE"), C_MID, PANEL_BG, font_body_bold(8));

  voice_menu = make_hud_menu(parent, QStringLiteral("voice_menu"), font_body(10));
  for (const char* voice : VOICES) voice_menu->addItem(QString::fromLatin1(voice));
  voice_menu->setStyleSheet(
      QStringLiteral("QComboBox { color: %1; background: %2; border: 1px solid %3; padding: 0 8px; }"
                     "QComboBox:focus { border: 1px solid %1; }"
                     "QComboBox:hover, QComboBox:on { color: %4; background: %1; }"
                     "QComboBox QAbstractItemView { color: %1; background: %2; border: 1px solid %3; "
                     "selection-color: %4; selection-background-color: %1; outline: none; }")
          .arg(hex(C_PRI), hex(C_PANEL), hex(C_MID), hex(C_BG)));
  QPalette pal = voice_menu->palette();
  pal.setColor(QPalette::PlaceholderText, qcolor(C_PRI));
  voice_menu->setPalette(pal);

  // A stored name outside the list is shown as it is, without joining the list.
  const QString current = QString::fromStdString(_current_voice);
  const int index = voice_menu->findText(current);
  if (index >= 0) {
    voice_menu->setCurrentIndex(index);
  } else {
    voice_menu->setPlaceholderText(current);
    voice_menu->setCurrentIndex(-1);
  }
  // activated also fires for the entry already shown: picking it again saves it again.
  connect(voice_menu, &QComboBox::activated, this,
          [this](int picked) { _on_voice_select(voice_menu->itemText(picked)); });
}

void OstrelUI::_build_sfx_button(QWidget* parent) {
  if (!parent) parent = root();
  auto* button = new HudButton(QSize(98, 36), parent);
  button->setObjectName(QStringLiteral("sfx_btn"));
  connect(button, &HudButton::clicked, this, [this] { _toggle_sfx(); });
  sfx_btn = button;
  _draw_sfx_button();
}

void OstrelUI::_build_api_button(QWidget* parent) {
  if (!parent) parent = root();
  auto* button = new HudButton(QSize(154, 28), parent);
  button->setObjectName(QStringLiteral("api_btn"));
  connect(button, &HudButton::clicked, this, [this] { _open_api_settings(); });
  api_btn = button;
  _draw_api_button();
}

void OstrelUI::_build_fx_slider(QWidget* parent) {
  if (!parent) parent = root();
  const int level = static_cast<int>(sound_manager->get_volume() * 100);
  fx_level_label = make_label(parent, QStringLiteral("FX LEVEL  %1%").arg(level), C_PRI, PANEL_BG, font_body_bold(10));
  fx_level_label->setObjectName(QStringLiteral("fx_level_label"));

  fx_slider = new QSlider(Qt::Horizontal, parent);
  fx_slider->setObjectName(QStringLiteral("fx_slider"));
  fx_slider->setRange(0, 100);
  fx_slider->setSingleStep(1);
  fx_slider->setPageStep(10);
  // Tab reaches it; the arrow keys, Page Up/Down, Home and End move it (each step sets the level).
  fx_slider->setFocusPolicy(Qt::TabFocus);
  fx_slider->setCursor(Qt::PointingHandCursor);
  fx_slider->setStyleSheet(QStringLiteral("QSlider { background: %1; }"
                                          "QSlider::groove:horizontal { background: #071818; height: 10px; border: none; }"
                                          "QSlider::sub-page:horizontal { background: %2; }"
                                          "QSlider::handle:horizontal { background: %3; width: 18px; border: none; }"
                                          "QSlider::handle:horizontal:hover, QSlider::handle:horizontal:pressed, "
                                          "QSlider::handle:horizontal:focus { background: %4; }")
                               .arg(hex(PANEL_BG), QStringLiteral("#0b3330"), hex(C_MID), hex(C_PRI)));
  fx_slider->setValue(std::clamp(level, 0, 100));
  // Connected after the start value: every later step, dragged or clicked, reaches set_volume.
  connect(fx_slider, &QSlider::valueChanged, this, [this](int value) { _on_volume_change(value); });
}

void OstrelUI::_layout_settings_controls() {
  const int w = _settings_geometry.panel_w - 24;
  const auto natural = [](QWidget* widget, int x, int y) {
    if (!widget) return;
    widget->adjustSize();
    widget->move(x, y);
  };
  if (api_btn) api_btn->move(0, 2);
  if (sfx_btn) sfx_btn->move(w - sfx_btn->width() - 4, 0);
  if (status_primary) status_primary->setGeometry(0, 34, w, status_primary->lines_height());
  if (status_secondary) status_secondary->setGeometry(0, 34 + (status_primary ? status_primary->lines_height() : 0) + 2, w,
                                                      status_secondary->sizeHint().height());
  natural(sfx_label, 0, 92);
  natural(fx_level_label, 0, 116);
  if (fx_slider) fx_slider->setGeometry(0, 136, w, 26);
  natural(voice_label, 0, 178);
  if (voice_menu) voice_menu->setGeometry(88, 172, w - 88, 30);
  natural(automation_check, 0, 212);
  if (automation_entry) automation_entry->setGeometry(0, 244, w - 60, 28);
  if (automation_run_btn) automation_run_btn->setGeometry(w - 54, 244, 54, 28);
  natural(weather_check, 0, 284);
}

void OstrelUI::_build_social_bar() {
  auto* bar = new QFrame(root());
  bar->setObjectName(QStringLiteral("social_bar"));
  bar->setStyleSheet(QStringLiteral("QFrame#social_bar { background: %1; border: none; }").arg(hex(C_BG)));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  const auto icon_label = [&](const QPixmap& icon) {
    auto* label = new QLabel(bar);
    label->setPixmap(icon);
    label->setFixedSize(icon.size());
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; } QLabel:focus { background: %2; }")
                             .arg(hex(C_BG), QStringLiteral("#062020")));
    label->setCursor(Qt::PointingHandCursor);
    on_left_click(label, [this] { _open_home_page(); });
    social_icons.push_back(label);
    return label;
  };

  // The first icon, or in its place the credit label; the other two only when loaded.
  const QPixmap first = load_logo_icon();
  if (!first.isNull()) {
    row->addWidget(icon_label(first));
  } else {
    credit_label = make_label(bar, QString::fromUtf8(CREDIT_LABEL_TEXT), "#3a8a82", C_BG, font_display(14));
    credit_label->setObjectName(QStringLiteral("credit_label"));
    credit_label->setCursor(Qt::PointingHandCursor);
    credit_label->setStyleSheet(credit_label->styleSheet() +
                                QStringLiteral("QLabel:focus { color: %1; }").arg(hex(C_PRI)));
    on_left_click(credit_label, [this] { _open_home_page(); });
    row->addWidget(credit_label);
  }
  row->addSpacing(10);
  for (int i = 0; i < 2; ++i) {
    const QPixmap icon = load_logo_icon();
    if (icon.isNull()) continue;
    row->addSpacing(4);
    row->addWidget(icon_label(icon));
    row->addSpacing(4);
  }
  bar->adjustSize();
  bar->move(14, H - FOOTER_H - 52);
  bar->show();
  social_bar = bar;
}

// ---------------------------------------------------------------- drawing

void OstrelUI::_draw_settings_button() {
  if (!settings_btn) return;
  auto* button = as_button(settings_btn);
  const QColor marks = qcolor(_settings_open ? C_BLUE : C_MID);
  HudButtonLook look{qcolor(C_BG), qcolor(_settings_open ? "#062020" : "#021010"), marks, 9, 2, {}};
  look.texts.push_back({QStringLiteral("SYSTEM SETTINGS"), font_display(10), qcolor(C_PRI), QPoint(14, 15),
                        HudButtonText::Anchor::west});
  look.texts.push_back({model_badge(), font_body(9), qcolor("#4f7b78"), QPoint(14, 33), HudButtonText::Anchor::west});
  look.texts.push_back({_settings_open ? QStringLiteral("▾") : QStringLiteral("▸"), font_display(14), marks,
                        QPoint(button->width() - 14, button->height() / 2), HudButtonText::Anchor::east});
  button->set_look(std::move(look));
}

void OstrelUI::_draw_settings_tabs() {
  const auto draw_tab = [this](QWidget* widget, const char* key, const QString& text) {
    if (!widget) return;
    const bool active = _settings_tab == key;
    auto* tab = as_button(widget);
    tab->set_look(HudButton::centred(qcolor(PANEL_BG), qcolor(active ? "#082020" : PANEL_BG),
                                     qcolor(active ? C_PRI : C_DIM), 7, 1, text, font_body_bold(9),
                                     qcolor(active ? C_PRI : "#5ea7a0"), tab->size()));
  };
  draw_tab(settings_tab_btn, "settings", QStringLiteral("SETTINGS"));
  draw_tab(debug_tab_btn, "debug", QStringLiteral("DEBUG"));
}

void OstrelUI::_draw_api_button() {
  if (!api_btn) return;
  auto* button = as_button(api_btn);
  button->set_look(HudButton::centred(qcolor(PANEL_BG), std::nullopt, qcolor(C_BLUE), 6, 1,
                                      QStringLiteral("⌘ API SETTINGS"), font_body_bold(10), qcolor(C_BLUE),
                                      button->size()));
}

void OstrelUI::_draw_sfx_button() {
  if (!sfx_btn) return;
  auto* button = as_button(sfx_btn);
  const QColor colour = qcolor(_sfx_on ? C_PRI : C_MID);
  button->set_look(HudButton::centred(qcolor(PANEL_BG), std::nullopt, colour, 6, 1,
                                      _sfx_on ? QStringLiteral("♪ SFX ON") : QStringLiteral("♪ SFX OFF"),
                                      font_body_bold(9), colour, button->size()));
}

void OstrelUI::_draw_mute_button() {
  if (!mute_btn) return;
  auto* button = as_button(mute_btn);
  const bool is_muted = _muted.load();
  const QColor colour = qcolor(is_muted ? C_MUTED : C_GREEN);
  button->set_look(HudButton::centred(qcolor(C_BG), std::nullopt, colour, 6, 2,
                                      is_muted ? QStringLiteral("🔇 MUTED") : QStringLiteral("🎙 LIVE"),
                                      font_body_bold(11), colour, button->size()));
}

void OstrelUI::_draw_pause_button() {
  if (!pause_btn) return;
  auto* button = as_button(pause_btn);
  const QColor colour = qcolor(paused ? C_GOLD : C_BLUE);
  button->set_look(HudButton::centred(qcolor(C_BG), std::nullopt, colour, 6, 2,
                                      paused ? QStringLiteral("▶ RESUME") : QStringLiteral("⏸ PAUSE"),
                                      font_body_bold(11), colour, button->size()));
}

void OstrelUI::_draw_shutdown_button() {
  if (!shutdown_btn) return;
  auto* button = as_button(shutdown_btn);
  button->set_look(HudButton::centred(qcolor(C_BG), std::nullopt, qcolor(C_RED), 8, 2,
                                      QStringLiteral("⏻  SHUTDOWN"), font_display(11), qcolor(C_RED),
                                      button->size()));
}

// ---------------------------------------------------------------- handlers

void OstrelUI::_toggle_settings_panel() {
  _settings_open = !_settings_open;
  _draw_settings_button();
  _place_layout_widgets();
}

void OstrelUI::_set_settings_tab(const std::string& tab) {
  _settings_tab = tab == "debug" ? "debug" : "settings";
  _draw_settings_tabs();
  _place_layout_widgets();
}

void OstrelUI::_open_api_settings() { _show_setup_ui(_api_key_ready.load()); }

void OstrelUI::_on_volume_change(double value) {
  if (std::isnan(value)) return;
  const int level = static_cast<int>(std::clamp(std::trunc(value), 0.0, 100.0));
  if (fx_level_label) {
    fx_level_label->setText(QStringLiteral("FX LEVEL  %1%").arg(level));
    fx_level_label->adjustSize();
  }
  sound_manager->set_volume(level / 100.0);
}

void OstrelUI::_toggle_sfx() {
  _sfx_on = !_sfx_on;
  _draw_sfx_button();
  _sync_sound_state();
}

void OstrelUI::_on_voice_select(const QString& voice) {
  _current_voice = voice.toStdString();
  if (voice_menu) {
    const int index = voice_menu->findText(voice);
    if (index >= 0 && voice_menu->currentIndex() != index) voice_menu->setCurrentIndex(index);
  }
  _save_setting({{"voice", _current_voice}});
  if (auto report = callbacks().on_voice_change) {
    _run_in_background([report = std::move(report), voice = _current_voice] { report(voice); });
  }
}

void OstrelUI::_on_automation_toggle() {
  if (automation_check) _save_setting({{"automation_enabled", automation_check->isChecked()}});
}

void OstrelUI::_on_weather_auto_toggle() {
  if (weather_check) _save_setting({{"weather_auto_detect", weather_check->isChecked()}});
}

void OstrelUI::_on_run_automation() {
  const ordered_json config = load_app_config();
  if (!config_flag(config, "automation_enabled")) {
    write_log("SYS: Automation disabled in settings.");
    return;
  }
  const std::string acts = automation_entry ? automation_entry->text().toStdString() : std::string();
  if (blank(acts)) {
    write_log("SYS: No automation actions provided.");
    return;
  }
  if (callbacks().on_text_command) {
    _send_text_command(CONTROL_INPUT_PREFIX + acts);
  } else {
    write_log("SYS: Automation request: " + acts);
  }
}

bool OstrelUI::_save_setting(const ordered_json& updates) {
  try {
    save_app_config(updates);
    return true;
  } catch (const std::exception& e) {
    // The store's error texts never carry a secret.
    write_log(std::string("ERR: Ayar kaydedilemedi: ") + e.what());
    return false;
  }
}

std::string OstrelUI::_load_voice() {
  try {
    return config_text(load_app_config(), "voice", "Charon");
  } catch (const std::exception&) {
    return "Charon";
  }
}

void OstrelUI::_refresh_settings_status() {
  if (!status_primary || !status_secondary) return;
  const ordered_json config = load_app_config();
  const std::string provider = config_text(config, "api_provider", "google_cloud");
  const SettingsStatusLines lines =
      settings_status_lines(config, load_providers(), provider_requires_api_key(provider));
  const QString primary = QString::fromStdString(lines.primary);
  status_primary->setText(primary);
  status_primary->setToolTip(primary);  // the line can be wider than the panel
  status_secondary->setText(QString::fromStdString(lines.secondary));
  status_primary->update();
  status_secondary->update();
}

void OstrelUI::_open_home_page() {
  // The platform's default handler (xdg-open, Launch Services, the shell); failures are ignored.
  QDesktopServices::openUrl(project_home_url());
}

// ---------------------------------------------------------------- toggles and sound

// Effects are active when the effects switch is on and the window is not paused.
void OstrelUI::_sync_sound_state() {
  const bool active = _sfx_on && !paused;
  sound_manager->set_enabled(active);
  if (active && _ostrel_state == "THINKING") sound_manager->start_thinking();
  if (!_effects_active || *_effects_active != active) {
    _effects_active = active;
    if (auto report = callbacks().on_effects_state_change)
      _effects_reports.run([this](std::function<void()> work) { _run_in_background(std::move(work)); },
                           [report = std::move(report), active] { report(active); });
  }
}

void OstrelUI::_toggle_mute() {
  _muted = !_muted.load();
  _draw_mute_button();
  write_log(_muted.load() ? "SYS: Mikrofon kapatıldı." : "SYS: Mikrofon açık.");
  _sync_sound_state();
}

void OstrelUI::_toggle_pause() {
  paused = !paused;
  _draw_pause_button();
  if (paused) {
    set_state("PAUSED");
    write_log("SYS: OSTREL duraklatıldı.");
  } else {
    set_state("THINKING");
    write_log("SYS: OSTREL devam ediyor...");
  }
  _sync_sound_state();
  if (auto report = callbacks().on_pause_toggle)
    _pause_reports.run([this](std::function<void()> work) { _run_in_background(std::move(work)); },
                       [report = std::move(report), now_paused = paused] { report(now_paused); });
}

// A left click on the canvas within 0.4 x FACE of the orb's centre, the boundary included,
// toggles pause. Compared in integers: 25 (dx² + dy²) <= 4 FACE².
void OstrelUI::_on_canvas_click(int x, int y) {
  const long long dx = x - FCX;
  const long long dy = y - FCY;
  const long long face = FACE;
  if (25 * (dx * dx + dy * dy) <= 4 * face * face) _toggle_pause();
}

}  // namespace ostrel
