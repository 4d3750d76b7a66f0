#include "tools/app_launcher.h"

#include <array>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <system_error>

#include "platform/app_paths.h"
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

// What a spoken everyday name (after lookup folding) stands for on a Linux desktop: the
// desktop-entry ids of the usual programs of GNOME, KDE, Xfce and the others, most common first,
// then the standard categories an entry must all carry (the freedesktop menu standard) for a
// program the ids do not name.
struct LinuxApp {
  std::vector<std::string> ids;
  std::vector<std::string> categories;
};

const LinuxApp TERMINAL_APP = {{"org.gnome.Terminal", "org.gnome.Console", "gnome-terminal", "org.kde.konsole",
                                "konsole", "xfce4-terminal", "org.xfce.terminal", "mate-terminal", "lxterminal",
                                "qterminal", "tilix", "com.gexperts.Tilix", "terminator", "xterm"},
                               {"TerminalEmulator"}};
const LinuxApp FILES_APP = {{"org.gnome.Nautilus", "nautilus", "org.kde.dolphin", "dolphin", "thunar",
                             "org.xfce.thunar", "nemo", "caja", "pcmanfm", "pcmanfm-qt"},
                            {"FileManager"}};
const LinuxApp CALCULATOR_APP = {{"org.gnome.Calculator", "gnome-calculator", "org.kde.kcalc", "kcalc", "org.kde.kalk",
                                  "galculator", "mate-calc", "qalculate-gtk"},
                                 {"Calculator"}};
const LinuxApp CALENDAR_APP = {
    {"org.gnome.Calendar", "gnome-calendar", "org.kde.korganizer", "korganizer", "org.kde.merkuro.calendar"},
    {"Calendar"}};
const LinuxApp TEXT_EDITOR_APP = {
    {"org.gnome.TextEditor", "gnome-text-editor", "org.gnome.gedit", "gedit", "org.kde.kate", "kate", "org.kde.kwrite",
     "kwrite", "mousepad", "org.xfce.mousepad", "xed", "pluma", "featherpad", "leafpad"},
    {"TextEditor"}};
const LinuxApp BROWSER_APP = {{"firefox", "org.mozilla.firefox", "firefox_firefox", "firefox-esr", "google-chrome",
                               "chromium", "chromium-browser", "org.chromium.Chromium", "org.gnome.Epiphany",
                               "epiphany", "org.kde.falkon", "brave-browser", "microsoft-edge"},
                              {"WebBrowser"}};
const LinuxApp SETTINGS_APP = {
    {"org.gnome.Settings", "gnome-control-center", "systemsettings", "org.kde.systemsettings", "xfce-settings-manager",
     "org.xfce.settings.manager", "mate-control-center", "cinnamon-settings", "lxqt-config"},
    {"Settings"}};
const LinuxApp MUSIC_APP = {{"org.gnome.Rhythmbox3", "rhythmbox", "org.gnome.Music", "org.kde.elisa", "elisa",
                             "org.gnome.Lollypop", "audacious", "strawberry", "clementine"},
                            {"Audio", "Player"}};
const LinuxApp SYSTEM_MONITOR_APP = {{"org.gnome.SystemMonitor", "gnome-system-monitor", "org.kde.plasma-systemmonitor",
                                      "org.xfce.taskmanager", "xfce4-taskmanager", "mate-system-monitor"},
                                     {"Monitor"}};
const LinuxApp CODE_APP = {{"code", "com.visualstudio.code", "code_code", "code-oss"}, {}};
const LinuxApp FIREFOX_APP = {{"firefox", "org.mozilla.firefox", "firefox_firefox", "firefox-esr"}, {}};
const LinuxApp CHROME_APP = {
    {"google-chrome", "com.google.Chrome", "chromium", "org.chromium.Chromium", "chromium-browser"}, {}};

const std::map<std::string, LinuxApp, std::less<>> LINUX_APP_ALIASES = {
    {"terminal", TERMINAL_APP},
    {"ucbirim", TERMINAL_APP},
    {"konsol", TERMINAL_APP},
    {"dosyalar", FILES_APP},
    {"files", FILES_APP},
    {"dosya yoneticisi", FILES_APP},
    {"hesap makinesi", CALCULATOR_APP},
    {"hesap makinasi", CALCULATOR_APP},
    {"calculator", CALCULATOR_APP},
    {"takvim", CALENDAR_APP},
    {"calendar", CALENDAR_APP},
    {"not defteri", TEXT_EDITOR_APP},
    {"notepad", TEXT_EDITOR_APP},
    {"metin duzenleyici", TEXT_EDITOR_APP},
    {"metin editoru", TEXT_EDITOR_APP},
    {"text editor", TEXT_EDITOR_APP},
    {"tarayici", BROWSER_APP},
    {"internet tarayicisi", BROWSER_APP},
    {"web tarayicisi", BROWSER_APP},
    {"browser", BROWSER_APP},
    {"ayarlar", SETTINGS_APP},
    {"sistem ayarlari", SETTINGS_APP},
    {"settings", SETTINGS_APP},
    {"muzik", MUSIC_APP},
    {"muzik calar", MUSIC_APP},
    {"music", MUSIC_APP},
    {"spotify", {{"spotify", "com.spotify.Client", "spotify_spotify"}, {}}},
    {"code", CODE_APP},
    {"vs code", CODE_APP},
    {"vscode", CODE_APP},
    {"visual studio code", CODE_APP},
    {"firefox", FIREFOX_APP},
    {"chrome", CHROME_APP},
    {"google chrome", CHROME_APP},
    {"aktivite monitoru", SYSTEM_MONITOR_APP},
    {"sistem izleyici", SYSTEM_MONITOR_APP},
    {"gorev yoneticisi", SYSTEM_MONITOR_APP},
    {"discord", {{"discord", "com.discordapp.Discord", "discord_discord"}, {}}},
    {"slack", {{"slack", "com.slack.Slack", "slack_slack"}, {}}},
    {"telegram", {{"org.telegram.desktop", "telegram-desktop", "telegram-desktop_telegram-desktop"}, {}}},
    {"zoom", {{"Zoom", "us.zoom.Zoom", "zoom-client_zoom-client"}, {}}},
};

// How long a started program is watched: one that has ended by then with an error did not start.
constexpr std::chrono::milliseconds START_WATCH{1000};

// Written in lower case because has_launchable_ending compares bytes; callers lower the file name
// first.
constexpr const char* LAUNCHABLE_ENDINGS[] = {".exe", ".lnk", ".bat", ".cmd", ".appref-ms"};
// Checked after a folder's files have been added, so it is a point to stop at and not a hard
// maximum. With 10 hits so far and 5 more in the next folder, the search ends with 15; with
// exactly 12 it goes on.
constexpr std::size_t CANDIDATE_LIMIT = 12;
// Only text for the reply; the start itself goes through open_with_default_handler.
constexpr const char* ASSOCIATION_CALL = "ShellExecute";

ToolResult opened(const std::string& name) { return ToolResult::done(name + " açıldı."); }
std::string not_found(const std::string& app_name) { return "'" + app_name + "' bulunamadı veya açılamadı."; }
std::string timed_out(const std::string& app_name) { return "'" + app_name + "' açılırken zaman aşımı."; }

// Thrown inside the roads when a launcher ran out of time; open_app turns it into its sentence.
struct LauncherTimeout {};

// Waits for the launcher, up to the timeout in the settings. The exception spares each caller a
// timeout check and keeps a slow launcher, which may still open the program, from being followed
// by a second start. It must be called under open_app's try block, which knows LauncherTimeout.
ProcessResult run_launcher(const std::vector<std::string>& argv, const OpenAppSettings& settings) {
  ProcessOptions options;
  options.timeout = settings.launcher_timeout;
  ProcessResult result = run_process(argv, options);
  if (result.timed_out) throw LauncherTimeout{};
  return result;
}

// The cast matters where char is signed: the first byte of "ü" in UTF-8 is 0xC3, which would be
// negative, fall below 0x20 and make every Turkish name look like control text.
bool has_control_characters(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// A name that a program would read as an option, or that holds line breaks, is never handed
// over as the one argument a launcher takes as a name.
bool usable_as_name_argument(std::string_view name) {
  // The empty test has to come first, as front() on an empty view is undefined.
  return !name.empty() && name.front() != '-' && !has_control_characters(name);
}

// cmd.exe parses its command line itself; a name holding one of its special characters would be
// read as more than a name, so that name never goes through cmd.
bool safe_for_cmd(std::string_view name) {
  return usable_as_name_argument(name) && name.find_first_of("\"&|<>^%!()") == std::string_view::npos;
}

// Changes the 26 ASCII letters only and ignores the locale, so the bytes of multi-byte UTF-8
// characters pass through untouched.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Key for the macOS and Windows tables, whose keys must therefore be lower case and trimmed: "
// Chrome " finds "chrome". Linux uses fold_for_lookup instead, so its keys are written without
// Turkish diacritics, as in "muzik".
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

// A blank localized name counts as missing, so the reply always has something to show as long as
// the id is not empty.
std::string display_name(const DesktopEntry& entry) {
  if (auto name = entry.localized("Name", "tr"); name && !trim(*name).empty()) return trim(*name);
  return entry.id;
}

// Whether the entry's program started: still running after START_WATCH, or ended by then with
// status 0 (a program that hands the request to its running instance and leaves). Entries that
// need a terminal or D-Bus activation, or whose Exec line cannot be read, go through gtk-launch,
// whose status says whether it launched them.
bool start_entry(const DesktopEntry& entry, const OpenAppSettings& settings) {
  const auto argv = exec_arguments(entry, "tr");
  if (argv && !entry.flag("Terminal") && !entry.flag("DBusActivatable")) {
    const WatchedStart started = start_detached_watched(*argv, START_WATCH);
    return started.error.empty() && (started.running || started.exit_code == 0);
  }
  if (find_executable("gtk-launch") && usable_as_name_argument(entry.id)) {
    return run_launcher({"gtk-launch", entry.id}, settings).ok();
  }
  return false;
}

// Desktop entries only: a program on the search path is no application a user means ("yes",
// "sh", "kill" are programs too), and a name that matches no entry is not found.
ToolResult open_app_linux(const std::string& app_name, const OpenAppSettings& settings) {
  const std::vector<DesktopEntry> entries = installed_desktop_entries(application_folders());
  const auto entry = find_desktop_app(app_name, entries);
  if (entry && start_entry(*entry, settings)) return opened(display_name(*entry));
  return ToolResult::failed(not_found(app_name));
}

bool has_launchable_ending(const std::string& lower_name) {
  for (const std::string_view ending : LAUNCHABLE_ENDINGS) {
    // The length test guards the subtraction, which would wrap around for a name shorter than the
    // ending.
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
  // Two signals travel up the recursion. A false result means enough hits and ends the search over
  // all roots; root_failed with a true result gives up the current root only, and the hits
  // collected so far are kept.
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    root_failed = true;
    return true;
  }
  std::vector<fs::path> files;
  std::vector<fs::path> folders;
  // A failed increment turns the iterator into the end iterator, so the loop may finish without
  // reaching the break. The test of ec after the loop is what tells an error from a complete
  // listing.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind_ec;
    // A linked folder is filed under files and never entered, which keeps the walk from circling
    // through links.
    const bool is_folder = it->is_directory(kind_ec) && !it->is_symlink(kind_ec);
    (is_folder ? folders : files).push_back(it->path());
  }
  if (ec) {
    root_failed = true;
    return true;
  }
  // Directory order is unspecified; sorting makes the hits, and so the program that is tried
  // first, the same on every run.
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  // Looks at the full path, so a match high up covers everything below it: with the hint
  // "spotify", a launchable helper.exe in ...\Spotify\tools is a hit although its own name does
  // not match.
  const bool folder_matches = lower_neutral(folder.string()).find(hint) != std::string::npos;
  for (const fs::path& file : files) {
    const std::string name = lower_neutral(file.filename().string());
    if (has_launchable_ending(ascii_lower(name)) && (folder_matches || name.find(hint) != std::string::npos)) {
      found.push_back(file);
    }
  }
  // Comes after this folder's files and before its children, so hits nearer the root are collected
  // first.
  if (found.size() > CANDIDATE_LIMIT) return false;
  for (const fs::path& child : folders) {
    if (!walk_windows_folder(child, hint, found, root_failed)) return false;
    // Unwinds every level of this root after a failure below, leaving the remaining sibling
    // folders unvisited.
    if (root_failed) return true;
  }
  return true;
}

}  // namespace

std::vector<fs::path> windows_search_roots() {
  auto env_or = [](const char* name, const char* fallback) {
    fs::path value = environment_path(name);
    return value.empty() ? fs::path(fallback) : value;
  };
  std::vector<fs::path> roots = {env_or("ProgramFiles", "C:\\Program Files"),
                                 env_or("ProgramFiles(x86)", "C:\\Program Files (x86)")};
  fs::path home = environment_path("USERPROFILE");
  if (home.empty()) home = environment_path("HOME");
  if (!home.empty()) {
    roots.push_back(home / "AppData" / "Local" / "Programs");
    roots.push_back(home / "AppData" / "Local" / "Microsoft" / "WindowsApps");
  }
  return roots;
}

// Roots that are not folders are skipped. The hint is lowered once here because the walk compares
// it with lowered paths; an empty hint would match every launchable file. root_failed starts
// afresh for each root, so one failure does not affect the next.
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

// Reads the environment on each call, so the roots follow its current values.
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
  const auto alias = LINUX_APP_ALIASES.find(wanted);
  if (alias != LINUX_APP_ALIASES.end()) {
    for (const std::string& id : alias->second.ids) {
      for (const DesktopEntry* entry : shown) {
        if (entry->id == id || entry->id == id + ".desktop") return *entry;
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
  // The desktop's own program for the kind named: the first entry (in id order, so the choice
  // is stable) that carries every category of the alias.
  if (alias != LINUX_APP_ALIASES.end() && !alias->second.categories.empty()) {
    const DesktopEntry* chosen = nullptr;
    for (const DesktopEntry* entry : shown) {
      const std::vector<std::string> categories = entry->list("Categories");
      const bool all = std::all_of(
          alias->second.categories.begin(), alias->second.categories.end(), [&](const std::string& wanted_category) {
            return std::find(categories.begin(), categories.end(), wanted_category) != categories.end();
          });
      if (all && (chosen == nullptr || entry->id < chosen->id)) chosen = entry;
    }
    if (chosen != nullptr) return *chosen;
  }
  return std::nullopt;
}

// Covers a program on the search path as well as an install known only by its desktop entry, such
// as com.spotify.Client from the alias table.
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
