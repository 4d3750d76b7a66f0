#pragma once
// Desktop entries (the .desktop files of Linux desktops): parsing the [Desktop Entry] group with
// its escapes and localised keys, turning the Exec line into an argument vector, and finding the
// installed entries in the XDG data folders (plus the Flatpak and Snap export folders).
// Files are untrusted: each is read up to a size limit, a malformed line is skipped, and the
// folder walk is bounded in depth and in the number of files. Pure functions apart from the
// file reads; any thread.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct DesktopEntry {
  std::string id;  // desktop-file id: path below applications/, "/" as "-"
  std::filesystem::path file;
  std::map<std::string, std::string> raw;  // keys of [Desktop Entry] ("Name", "Name[tr]"), values as written

  // The value of a string key with the escapes \s \n \t \r \\ resolved; nothing when absent.
  std::optional<std::string> value(std::string_view key) const;
  // The value of a localised key for a locale such as "tr_TR.UTF-8@euro": Key[lang_COUNTRY@MODIFIER],
  // Key[lang_COUNTRY], Key[lang@MODIFIER], Key[lang], then Key.
  std::optional<std::string> localized(std::string_view key, std::string_view locale) const;
  // A list key (items separated by ";", "\;" inside an item), localised as above; empty items dropped.
  std::vector<std::string> list(std::string_view key, std::string_view locale = "") const;
  // A boolean key: true only for the value "true".
  bool flag(std::string_view key) const;
};

// Parses the text of a desktop entry file. Nothing when the text has no [Desktop Entry] group.
// Keys before any group, lines without "=", and keys with characters outside A-Za-z0-9- (and a
// [locale] suffix) are skipped; a repeated key keeps its first value.
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text);

// The Exec line as arguments: string escapes first, then the quoting rules of the Exec key
// (double quotes, with \" \` \$ \\ inside them), then the field codes: %f %F %u %U %d %D %n %N
// %v %m are removed (an argument that was only such a code is dropped), %i becomes "--icon"
// and the Icon value when Icon is set, %c the name for `locale`, %k the entry's file, %% a
// percent sign. Nothing when the line is absent, empty or malformed (an open quote, an
// unknown field code).
std::optional<std::vector<std::string>> exec_arguments(const DesktopEntry& entry, std::string_view locale = "");

// The applications folders in precedence order: $XDG_DATA_HOME (default ~/.local/share), the
// Flatpak user exports below it, each folder of $XDG_DATA_DIRS (default /usr/local/share and
// /usr/share), then /var/lib/flatpak/exports/share and /var/lib/snapd/desktop; each followed by
// "applications". Folders named twice are kept once.
std::vector<std::filesystem::path> application_folders();

// Every entry of the folders, by id: the first folder holding an id decides it (a Hidden entry
// there removes the id altogether). Only entries of Type Application are kept. Files larger than
// 256 KiB, folders deeper than 8 levels and files after the 20,000th are left out; links to
// entry files are followed (Flatpak exports are links), links to folders are not.
std::vector<DesktopEntry> installed_desktop_entries(const std::vector<std::filesystem::path>& folders);

}  // namespace ostrel
