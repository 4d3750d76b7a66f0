#pragma once
// Constants and pure helpers of the settings panel, the control row and the link bar.
#include <QString>
#include <QUrl>

#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

class QComboBox;
class QFont;
class QWidget;

namespace ostrel {

// The voices the voice menu offers, in this order.
inline constexpr std::array<const char*, 8> VOICES{"Charon", "Puck",  "Aoede", "Kore",
                                                   "Fenrir", "Leda",  "Orus",  "Zephyr"};

// The project's home page, opened by a click on the link bar. A path without a scheme is taken
// inside the application folder (for now the README shipped there); an address with a scheme
// ("https://...") is opened as it is.
inline constexpr const char* PROJECT_HOME_PAGE = "README.md";
QUrl project_home_url();

// The credit label of the link bar, shown when Icon/logo.png cannot be loaded.
inline constexpr const char* CREDIT_LABEL_TEXT = "OSTREL\nVOICE CORE";

// Height of the settings panel. The panel of 292 px leaves a 204-px body, and the automation
// and weather controls sit at 212 px and lower inside it; this height shows all of them.
inline constexpr int SETTINGS_PANEL_H = 400;

// The prefix of an automation request sent as a typed command.
inline constexpr const char* CONTROL_INPUT_PREFIX = "__control_input__ ";

// Runs work on short-lived threads, one item after the other in the order handed in, so that
// two quick reports of a toggle (paused, then running) reach the session in that order. The
// caller never waits. `spawn` starts one thread (the window's tracked background threads).
class OrderedRunner {
 public:
  void run(const std::function<void(std::function<void()>)>& spawn, std::function<void()> work);

 private:
  std::mutex lock_;
  std::condition_variable turn_;
  unsigned long long next_ticket_ = 0;
  unsigned long long serving_ = 0;
};

// The two status lines of the settings panel for a configuration map and a provider registry.
// `key_needed` says whether the configured provider needs an API key.
struct SettingsStatusLines {
  std::string primary;
  std::string secondary;
};
SettingsStatusLines settings_status_lines(const nlohmann::ordered_json& config,
                                          const nlohmann::ordered_json& providers, bool key_needed);

// A drop-down menu with a hand cursor whose list shows the menu's font; its owner styles it.
// UI thread, like every widget helper here.
QComboBox* make_hud_menu(QWidget* parent, const QString& name, const QFont& font);

// The reader's pattern for a configuration value: the stored text, or `fallback` when the
// value is missing, null, not a text or empty.
std::string config_text(const nlohmann::ordered_json& config, const std::string& key,
                        const std::string& fallback = "");

}  // namespace ostrel
