#include "tools/app_launcher.h"

#include <array>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <system_error>

#include "platform/browser.h"
#include "platform/platform_name.h"
#include "platform/process.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace ostrel {
namespace {

// Spoken name (lower-case) -> macOS application name.
const std::map<std::string, std::string, std::less<>> APP_ALIASES = {
    {"safari", "Safari"},
    {"chrome", "Google Chrome"},
    {"firefox", "Firefox"},
    {"terminal", "Terminal"},
    {"iterm", "iTerm"},
    {"iterm2", "iTerm"},
    {"finder", "Finder"},
    {"spotify", "Spotify"},
    {"vscode", "Visual Studio Code"},
    {"vs code", "Visual Studio Code"},
    {"code", "Visual Studio Code"},
    {"xcode", "Xcode"},
    {"notion", "Notion"},
    {"slack", "Slack"},
    {"discord", "Discord"},
    {"whatsapp", "WhatsApp"},
    {"telegram", "Telegram"},
    {"zoom", "zoom.us"},
    {"mail", "Mail"},
    {"calendar", "Calendar"},
    {"takvim", "Calendar"},
    {"notes", "Notes"},
    {"notlar", "Notes"},
    {"music", "Music"},
    {"müzik", "Music"},
    {"photos", "Photos"},
    {"fotoğraflar", "Photos"},
    {"maps", "Maps"},
    {"haritalar", "Maps"},
    {"calculator", "Calculator"},
    {"hesap makinesi", "Calculator"},
    {"system preferences", "System Preferences"},
    {"system settings", "System Settings"},
    {"ayarlar", "System Settings"},
    {"activity monitor", "Activity Monitor"},
    {"aktivite monitörü", "Activity Monitor"},
    {"preview", "Preview"},
    {"önizleme", "Preview"},
    {"textedit", "TextEdit"},
    {"numbers", "Numbers"},
    {"pages", "Pages"},
    {"keynote", "Keynote"},
    {"figma", "Figma"},
    {"postman", "Postman"},
    {"docker", "Docker"},
    {"sequel pro", "Sequel Pro"},
    {"tableplus", "TablePlus"},
};

// Spoken name (lower-case) -> Windows program name.
const std::map<std::string, std::string, std::less<>> WINDOWS_APP_ALIASES = {
    {"chrome", "chrome"},
    {"google chrome", "chrome"},
    {"firefox", "firefox"},
    {"edge", "msedge"},
    {"microsoft edge", "msedge"},
    {"spotify", "spotify"},
    {"vscode", "code"},
    {"vs code", "code"},
    {"code", "code"},
    {"terminal", "wt"},
    {"powershell", "powershell"},
    {"cmd", "cmd"},
    {"explorer", "explorer"},
    {"notepad", "notepad"},
    {"calculator", "calc"},
    {"calc", "calc"},
    {"whatsapp", "whatsapp"},
    {"discord", "discord"},
    {"slack", "slack"},
    {"zoom", "zoom"},
    {"word", "winword"},
    {"microsoft word", "winword"},
    {"excel", "excel"},
    {"microsoft excel", "excel"},
    {"powerpoint", "powerpnt"},
    {"microsoft powerpoint", "powerpnt"},
    {"onenote", "onenote"},
    {"wordpad", "write"},
};

// Spoken name (after lookup folding) -> desktop-entry ids of the usual programs, most common
// first. The ids without dots double as program names for the search-path fallback.
const std::map<std::string, std::vector<std::string>, std::less<>> LINUX_APP_ALIASES = {
    {"terminal",
     {"org.gnome.Terminal", "org.gnome.Console", "gnome-terminal", "org.kde.konsole", "konsole", "xfce4-terminal",
      "xterm"}},
    {"ucbirim",
     {"org.gnome.Terminal", "org.gnome.Console", "gnome-terminal", "org.kde.konsole", "konsole", "xfce4-terminal",
      "xterm"}},
    {"dosyalar", {"org.gnome.Nautilus", "nautilus", "org.kde.dolphin", "dolphin", "thunar", "nemo", "pcmanfm"}},
    {"files", {"org.gnome.Nautilus", "nautilus", "org.kde.dolphin", "dolphin", "thunar", "nemo", "pcmanfm"}},
    {"dosya yoneticisi", {"org.gnome.Nautilus", "nautilus", "org.kde.dolphin", "dolphin", "thunar", "nemo"}},
    {"hesap makinesi",
     {"org.gnome.Calculator", "gnome-calculator", "org.kde.kcalc", "kcalc", "galculator", "mate-calc"}},
    {"calculator", {"org.gnome.Calculator", "gnome-calculator", "org.kde.kcalc", "kcalc", "galculator", "mate-calc"}},
    {"takvim", {"org.gnome.Calendar", "gnome-calendar", "org.kde.korganizer", "korganizer"}},
    {"calendar", {"org.gnome.Calendar", "gnome-calendar", "org.kde.korganizer", "korganizer"}},
    {"metin duzenleyici",
     {"org.gnome.TextEditor", "gnome-text-editor", "org.gnome.gedit", "gedit", "org.kde.kate", "kate", "mousepad",
      "xed", "pluma"}},
    {"text editor",
     {"org.gnome.TextEditor", "gnome-text-editor", "org.gnome.gedit", "gedit", "org.kde.kate", "kate", "mousepad",
      "xed", "pluma"}},
    {"tarayici",
     {"firefox", "org.mozilla.firefox", "firefox_firefox", "firefox-esr", "google-chrome", "chromium",
      "chromium-browser"}},
    {"browser",
     {"firefox", "org.mozilla.firefox", "firefox_firefox", "firefox-esr", "google-chrome", "chromium",
      "chromium-browser"}},
    {"ayarlar",
     {"org.gnome.Settings", "gnome-control-center", "systemsettings", "org.kde.systemsettings",
      "xfce-settings-manager"}},
    {"settings",
     {"org.gnome.Settings", "gnome-control-center", "systemsettings", "org.kde.systemsettings",
      "xfce-settings-manager"}},
    {"muzik", {"org.gnome.Rhythmbox3", "rhythmbox", "org.gnome.Music", "org.kde.elisa", "elisa"}},
    {"music", {"org.gnome.Rhythmbox3", "rhythmbox", "org.gnome.Music", "org.kde.elisa", "elisa"}},
    {"spotify", {"spotify", "com.spotify.Client", "spotify_spotify"}},
    {"code", {"code", "com.visualstudio.code", "code_code", "code-oss"}},
    {"vs code", {"code", "com.visualstudio.code", "code_code", "code-oss"}},
    {"vscode", {"code", "com.visualstudio.code", "code_code", "code-oss"}},
    {"visual studio code", {"code", "com.visualstudio.code", "code_code", "code-oss"}},
    {"firefox", {"firefox", "org.mozilla.firefox", "firefox_firefox", "firefox-esr"}},
    {"chrome", {"google-chrome", "com.google.Chrome", "chromium", "org.chromium.Chromium", "chromium-browser"}},
    {"google chrome", {"google-chrome", "com.google.Chrome", "chromium", "org.chromium.Chromium"}},
    {"aktivite monitoru", {"org.gnome.SystemMonitor", "gnome-system-monitor", "org.kde.plasma-systemmonitor"}},
    {"sistem izleyici", {"org.gnome.SystemMonitor", "gnome-system-monitor", "org.kde.plasma-systemmonitor"}},
    {"discord", {"discord", "com.discordapp.Discord", "discord_discord"}},
    {"slack", {"slack", "com.slack.Slack", "slack_slack"}},
    {"telegram", {"org.telegram.desktop", "telegram-desktop", "telegram-desktop_telegram-desktop"}},
    {"zoom", {"Zoom", "us.zoom.Zoom", "zoom-client_zoom-client"}},
};

constexpr const char* LAUNCHABLE_ENDINGS[] = {".exe", ".lnk", ".bat", ".cmd", ".appref-ms"};
constexpr std::size_t CANDIDATE_LIMIT = 12;
constexpr const char* ASSOCIATION_CALL = "ShellExecute";

ToolResult opened(const std::string& name) { return ToolResult::done(name + " açıldı."); }
std::string not_found(const std::string& app_name) { return "'" + app_name + "' bulunamadı veya açılamadı."; }
std::string timed_out(const std::string& app_name) { return "'" + app_name + "' açılırken zaman aşımı."; }

// Thrown inside the roads when a launcher ran out of time; open_app turns it into its sentence.
struct LauncherTimeout {};

ProcessResult run_launcher(const std::vector<std::string>& argv, const OpenAppSettings& settings) {
  ProcessOptions options;
  options.timeout = settings.launcher_timeout;
  ProcessResult result = run_process(argv, options);
  if (result.timed_out) throw LauncherTimeout{};
  return result;
}

bool has_control_characters(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// A name that a program would read as an option, or that holds line breaks, is never handed
// over as the one argument a launcher takes as a name.
bool usable_as_name_argument(std::string_view name) {
  return !name.empty() && name.front() != '-' && !has_control_characters(name);
}

// cmd.exe parses its command line itself; a name holding one of its special characters would be
// read as more than a name, so that name never goes through cmd.
bool safe_for_cmd(std::string_view name) {
  return usable_as_name_argument(name) && name.find_first_of("\"&|<>^%!()") == std::string_view::npos;
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string lookup_key(std::string_view name) { return lower_neutral(trim(name)); }

ToolResult open_app_macos(const std::string& app_name, const std::string& resolved, const OpenAppSettings& settings) {
  if (!resolved.empty() && !has_control_characters(resolved)) {
    if (run_launcher({"open", "-a", resolved}, settings).ok()) return opened(resolved);
    if (usable_as_name_argument(resolved) && run_launcher({"open", resolved}, settings).ok()) return opened(app_name);
  }
  return ToolResult::failed(not_found(app_name));
}

ToolResult open_app_windows(const std::string& app_name, const std::string& resolved, const OpenAppSettings& settings) {
  std::error_code ec;
  if (!has_control_characters(resolved) && fs::exists(fs::path(resolved), ec) && open_with_default_handler(resolved)) {
    return opened(resolved);
  }
  std::string cmd_errors;
  if (safe_for_cmd(resolved)) {
    const ProcessResult started = run_launcher({"cmd", "/c", "start", "", resolved}, settings);
    if (started.ok()) return opened(resolved);
    cmd_errors = trim(started.err);
  }
  if (usable_as_name_argument(resolved) && resolved.find_first_of("/\\") == std::string::npos) {
    if (const auto program = find_executable(resolved)) {
      if (start_detached({program->string()}).empty()) return ToolResult::done(resolved + " açıldı (PATH üzerinden).");
    }
  }
  if (usable_as_name_argument(resolved) && open_with_default_handler(resolved)) {
    return ToolResult::done(resolved + " açıldı (" + ASSOCIATION_CALL + " denendi).");
  }
  std::vector<fs::path> candidates = find_windows_executable(resolved);
  if (candidates.empty()) candidates = find_windows_executable(app_name);
  for (const fs::path& candidate : candidates) {
    // Shortcuts and click-once files are no programs: only their association starts them.
    const bool program = ascii_lower(candidate.extension().string()) == ".exe";
    const bool started =
        program ? start_detached({candidate.string()}).empty() : open_with_default_handler(candidate.string());
    if (started) return ToolResult::done(app_name + " açıldı (" + candidate.string() + ").");
  }
  return ToolResult::failed(not_found(app_name) + " (stderr: " + cmd_errors + ")");
}

std::string display_name(const DesktopEntry& entry) {
  if (auto name = entry.localized("Name", "tr"); name && !trim(*name).empty()) return trim(*name);
  return entry.id;
}

bool start_entry(const DesktopEntry& entry, const OpenAppSettings& settings) {
  if (find_executable("gtk-launch") && usable_as_name_argument(entry.id)) {
    if (run_launcher({"gtk-launch", entry.id}, settings).ok()) return true;
  }
  const auto argv = exec_arguments(entry, "tr");
  return argv && start_detached(*argv).empty();
}

// A program on the search path is started without arguments; for these that alone ends the
// session or the machine, and the administrator's folders (sbin) hold no desktop programs.
bool startable_from_path(const fs::path& program) {
  static constexpr std::array<std::string_view, 7> refused = {"reboot", "shutdown", "halt", "poweroff",
                                                              "init",   "telinit",  "kexec"};
  const std::string name = program.filename().string();
  if (std::find(refused.begin(), refused.end(), name) != refused.end()) return false;
  return program.parent_path().filename() != "sbin";
}

ToolResult open_app_linux(const std::string& app_name, const OpenAppSettings& settings) {
  const std::vector<DesktopEntry> entries = installed_desktop_entries(application_folders());
  if (const auto entry = find_desktop_app(app_name, entries); entry && start_entry(*entry, settings)) {
    return opened(display_name(*entry));
  }
  // No desktop entry: a program of that name (or one the alias table names) on the search path.
  std::vector<std::string> programs;
  if (const auto alias = LINUX_APP_ALIASES.find(fold_for_lookup(app_name)); alias != LINUX_APP_ALIASES.end()) {
    for (const std::string& id : alias->second) {
      if (id.find('.') == std::string::npos) programs.push_back(id);
    }
  }
  programs.push_back(trim(app_name));
  for (const std::string& name : programs) {
    if (!usable_as_name_argument(name) || name.find('/') != std::string::npos) continue;
    const auto program = find_executable(name);
    if (program && startable_from_path(*program) && start_detached({program->string()}).empty()) {
      return opened(trim(app_name));
    }
  }
  return ToolResult::failed(not_found(app_name));
}

bool has_launchable_ending(const std::string& lower_name) {
  for (const std::string_view ending : LAUNCHABLE_ENDINGS) {
    if (lower_name.size() >= ending.size() &&
        lower_name.compare(lower_name.size() - ending.size(), ending.size(), ending) == 0) {
      return true;
    }
  }
  return false;
}

// One folder of the top-down walk; false when the whole search is to stop.
bool walk_windows_folder(const fs::path& folder, const std::string& hint, std::vector<fs::path>& found,
                         bool& root_failed) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    root_failed = true;
    return true;
  }
  std::vector<fs::path> files;
  std::vector<fs::path> folders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind_ec;
    const bool is_folder = it->is_directory(kind_ec) && !it->is_symlink(kind_ec);
    (is_folder ? folders : files).push_back(it->path());
  }
  if (ec) {
    root_failed = true;
    return true;
  }
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  const bool folder_matches = lower_neutral(folder.string()).find(hint) != std::string::npos;
  for (const fs::path& file : files) {
    const std::string name = lower_neutral(file.filename().string());
    if (has_launchable_ending(ascii_lower(name)) && (folder_matches || name.find(hint) != std::string::npos)) {
      found.push_back(file);
    }
  }
  if (found.size() > CANDIDATE_LIMIT) return false;
  for (const fs::path& child : folders) {
    if (!walk_windows_folder(child, hint, found, root_failed)) return false;
    if (root_failed) return true;
  }
  return true;
}

}  // namespace

std::vector<fs::path> windows_search_roots() {
  auto env_or = [](const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return fs::path(value != nullptr && *value != '\0' ? value : fallback);
  };
  std::vector<fs::path> roots = {env_or("ProgramFiles", "C:\\Program Files"),
                                 env_or("ProgramFiles(x86)", "C:\\Program Files (x86)")};
  const char* home = std::getenv("USERPROFILE");
  if (home == nullptr || *home == '\0') home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    roots.push_back(fs::path(home) / "AppData" / "Local" / "Programs");
    roots.push_back(fs::path(home) / "AppData" / "Local" / "Microsoft" / "WindowsApps");
  }
  return roots;
}

std::vector<fs::path> find_windows_executable(const std::string& hint, const std::vector<fs::path>& roots) {
  const std::string lower_hint = lower_neutral(hint);
  std::vector<fs::path> found;
  for (const fs::path& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    bool root_failed = false;
    if (!walk_windows_folder(root, lower_hint, found, root_failed)) break;
  }
  return found;
}

std::vector<fs::path> find_windows_executable(const std::string& hint) {
  return find_windows_executable(hint, windows_search_roots());
}

std::optional<DesktopEntry> find_desktop_app(std::string_view spoken_name, const std::vector<DesktopEntry>& entries) {
  const std::string wanted = fold_for_lookup(spoken_name);
  if (wanted.empty()) return std::nullopt;
  std::vector<const DesktopEntry*> shown;
  for (const DesktopEntry& entry : entries) {
    if (!entry.flag("NoDisplay")) shown.push_back(&entry);
  }
  if (const auto alias = LINUX_APP_ALIASES.find(wanted); alias != LINUX_APP_ALIASES.end()) {
    for (const std::string& id : alias->second) {
      for (const DesktopEntry* entry : shown) {
        if (entry->id == id) return *entry;
      }
    }
  }
  auto matches = [&wanted](std::string_view text) { return fold_for_lookup(text) == wanted; };
  const std::vector<std::function<bool(const DesktopEntry&)>> passes = {
      [&](const DesktopEntry& e) {
        const std::size_t dot = e.id.rfind('.');
        return matches(e.id) || (dot != std::string::npos && matches(std::string_view(e.id).substr(dot + 1)));
      },
      [&](const DesktopEntry& e) {
        return matches(e.value("Name").value_or("")) || matches(e.localized("Name", "tr").value_or(""));
      },
      [&](const DesktopEntry& e) {
        return matches(e.value("GenericName").value_or("")) || matches(e.localized("GenericName", "tr").value_or(""));
      },
      [&](const DesktopEntry& e) {
        for (const auto& keywords : {e.list("Keywords"), e.list("Keywords", "tr")}) {
          for (const std::string& keyword : keywords) {
            if (matches(keyword)) return true;
          }
        }
        return false;
      },
  };
  for (const auto& pass : passes) {
    for (const DesktopEntry* entry : shown) {
      if (pass(*entry)) return *entry;
    }
  }
  return std::nullopt;
}

bool linux_spotify_installed() {
  if (find_executable("spotify")) return true;
  return find_desktop_app("spotify", installed_desktop_entries(application_folders())).has_value();
}

ToolResult open_app(const std::string& app_name, const OpenAppSettings& settings) {
  if (app_name.empty()) return ToolResult::failed("Uygulama adı belirtilmedi.");
  try {
    if (is_windows()) {
      const auto alias = WINDOWS_APP_ALIASES.find(lookup_key(app_name));
      return open_app_windows(app_name, alias != WINDOWS_APP_ALIASES.end() ? alias->second : app_name, settings);
    }
    if (is_macos()) {
      const auto alias = APP_ALIASES.find(lookup_key(app_name));
      return open_app_macos(app_name, alias != APP_ALIASES.end() ? alias->second : app_name, settings);
    }
    return open_app_linux(app_name, settings);
  } catch (const LauncherTimeout&) {
    return ToolResult::failed(timed_out(app_name));
  } catch (const std::exception& error) {
    return ToolResult::failed(std::string("Hata: ") + error.what());
  }
}

}  // namespace ostrel
