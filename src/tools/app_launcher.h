#pragma once
// The open_app tool: a spoken application name ("Spotify", "takvim", "hesap makinesi") mapped
// through the alias table of the running system and started with that system's launcher:
// `open` on macOS; `cmd start`, the search path, the file association and a search of the
// program folders on Windows; on Linux the desktop entries only (their Exec line, or gtk-launch
// for entries that need a terminal or D-Bus activation): a program is reported open only when
// it still runs a second after its start or ended by then with status 0 (handed over to its
// running instance). Every program runs from an argument vector; the name is only ever data.
// Blocks while the launchers run (up to a second more on Linux); any thread.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_entry.h"
#include "tools/tool_result.h"

namespace ostrel {

struct OpenAppSettings {
  std::chrono::milliseconds launcher_timeout{10000};  // each launcher run (open, cmd, gtk-launch)
};

// Done: "{name} açıldı." and its variants. Failed: "'{app_name}' bulunamadı veya açılamadı.",
// "'{app_name}' açılırken zaman aşımı." or "Uygulama adı belirtilmedi.".
ToolResult open_app(const std::string& app_name, const OpenAppSettings& settings = {});

// The Windows program folders searched for launchable files, in order: %ProgramFiles%,
// %ProgramFiles(x86)% (with their usual defaults), then the home folder's AppData\Local\Programs
// and AppData\Local\Microsoft\WindowsApps.
std::vector<std::filesystem::path> windows_search_roots();

// Launchable files (.exe .lnk .bat .cmd .appref-ms) under the roots whose lower-cased name, or
// the lower-cased path of whose folder, contains the lower-cased hint; in top-down walk order
// (names sorted within a folder). The walk stops after the folder in which the thirteenth
// candidate was found, for every root; an unreadable folder ends the walk of its root.
std::vector<std::filesystem::path> find_windows_executable(const std::string& hint,
                                                           const std::vector<std::filesystem::path>& roots);
std::vector<std::filesystem::path> find_windows_executable(const std::string& hint);

// The desktop entry a spoken name stands for: the Linux alias table's entry ids first, then a
// match after lookup folding by id (also its last dotted part), Name, Name[tr], GenericName and
// Keywords, in that order of preference, then (for the table's everyday names: "not defteri",
// "dosyalar", "tarayıcı", ...) the first entry by id carrying the table's standard categories
// (TextEditor, FileManager, WebBrowser, ...). NoDisplay entries are not chosen.
std::optional<DesktopEntry> find_desktop_app(std::string_view spoken_name, const std::vector<DesktopEntry>& entries);

// Whether Spotify is installed on Linux: a `spotify` program on PATH or a desktop entry for it.
bool linux_spotify_installed();

}  // namespace ostrel
