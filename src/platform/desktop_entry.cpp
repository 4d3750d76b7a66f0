/*
 * Reads .desktop files into maps of raw key text and decodes a value only when it is asked for,
 * because a list must see "\;" before its escapes are resolved. installed_desktop_entries sends
 * each folder through walk_folder, which reads a file under a size cap, has it parsed by
 * parse_desktop_entry and keeps the usable applications. The set of decided ids and the file count
 * are shared by all folders of one call, so folder order is precedence. exec_arguments turns an
 * entry into an argument vector; the walk fills in the file path that %k expands to.
 */
#include "platform/desktop_entry.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace ostrel {
namespace {

constexpr std::size_t MAX_ENTRY_BYTES = std::size_t{256} * 1024;
// The starting folder is depth 0, so folders up to eight levels below it are still entered.
constexpr int MAX_FOLDER_DEPTH = 8;
constexpr std::size_t MAX_ENTRY_FILES = 20000;

// The "\r" is dropped at the end only, which lets files with CRLF line ends parse like the others.
// The result is a view into the caller's text.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// "Name" or "Name[tr_TR@euro]": the key part of [A-Za-z0-9-], an optional bracketed locale.
bool is_valid_key(std::string_view key) {
  const std::size_t open = key.find('[');
  std::string_view base = key.substr(0, open);
  if (base.empty()) return false;
  for (const char c : base) {
    if (!is_key_char(c)) return false;
  }
  if (open == std::string_view::npos) return true;
  // At least one character must stand between the brackets: "Name[]" has 2 characters from the
  // bracket on and fails, "Name[t]" has 3 and passes.
  if (key.back() != ']' || key.size() - open < 3) return false;
  for (const char c : key.substr(open + 1, key.size() - open - 2)) {
    if (c == '[' || c == ']' || c == '=' || c == ' ') return false;
  }
  return true;
}

// A single pass from left to right, so an escaped backslash followed by "n" yields a backslash and
// an "n", not a line break. A lone backslash at the end is kept.
std::string unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out.push_back(raw[i]);
      continue;
    }
    switch (raw[++i]) {
      case 's': out.push_back(' '); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '\\': out.push_back('\\'); break;
      default:  // not an escape of the string type (lists keep "\;" for the splitter)
        out.push_back('\\');
        out.push_back(raw[i]);
    }
  }
  return out;
}

// The locale keys to try, most specific first: lang_COUNTRY@MODIFIER, lang_COUNTRY, lang@MODIFIER, lang.
std::vector<std::string> locale_variants(std::string_view locale) {
  std::vector<std::string> variants;
  if (locale.empty() || locale == "C" || locale == "POSIX") return variants;
  std::string_view modifier;
  if (const std::size_t at = locale.find('@'); at != std::string_view::npos) {
    modifier = locale.substr(at + 1);
    locale = locale.substr(0, at);
  }
  // The encoding goes after the modifier has been taken, since it stands before the "@":
  // "tr_TR.UTF-8@euro" leaves "tr", "TR" and "euro", hence tr_TR@euro, tr_TR, tr@euro, tr.
  if (const std::size_t dot = locale.find('.'); dot != std::string_view::npos) locale = locale.substr(0, dot);
  std::string_view lang = locale;
  std::string_view country;
  if (const std::size_t under = locale.find('_'); under != std::string_view::npos) {
    lang = locale.substr(0, under);
    country = locale.substr(under + 1);
  }
  if (lang.empty()) return variants;
  const std::string lang_text(lang);
  if (!country.empty() && !modifier.empty())
    variants.push_back(lang_text + "_" + std::string(country) + "@" + std::string(modifier));
  if (!country.empty()) variants.push_back(lang_text + "_" + std::string(country));
  if (!modifier.empty()) variants.push_back(lang_text + "@" + std::string(modifier));
  variants.push_back(lang_text);
  return variants;
}

// The pointer leads into entry.raw and is good only while that map entry exists. Null means that
// neither a localised key nor the plain one is there.
const std::string* localized_raw(const DesktopEntry& entry, std::string_view key, std::string_view locale) {
  for (const std::string& variant : locale_variants(locale)) {
    const auto it = entry.raw.find(std::string(key) + "[" + variant + "]");
    if (it != entry.raw.end()) return &it->second;
  }
  const auto it = entry.raw.find(std::string(key));
  return it == entry.raw.end() ? nullptr : &it->second;
}

std::optional<std::string> read_capped(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  // The size is checked before the buffer is allocated, so an oversized file costs no memory.
  if (ec || size > MAX_ENTRY_BYTES) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  // The file may have shrunk since its size was taken; only the bytes really read are kept.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// Splits the (already unescaped) Exec value into arguments by its quoting rules.
std::optional<std::vector<std::string>> split_exec(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word.empty() so that a quoted empty string still counts as an argument. Quotes
  // need not surround a whole word: a"b c"d is the single argument "ab cd".
  bool in_word = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      in_word = true;
      bool closed = false;
      for (++i; i < line.size(); ++i) {
        // Inside quotes a backslash disappears only before these four characters; before any other
        // it is an ordinary character.
        if (line[i] == '\\' && i + 1 < line.size() &&
            std::string_view("\"`$\\").find(line[i + 1]) != std::string_view::npos) {
          word.push_back(line[++i]);
        } else if (line[i] == '"') {
          closed = true;
          break;
        } else {
          word.push_back(line[i]);
        }
      }
      if (!closed) return std::nullopt;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// Adds the entries below root to `entries`. The prefix carries the folder names into the id:
// kde/foo.desktop gets the id "kde-foo".
void walk_folder(const fs::path& root, const std::string& prefix, int depth, std::set<std::string>& decided,
                 std::vector<DesktopEntry>& entries, std::size_t& files_seen) {
  std::error_code ec;
  fs::directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  std::vector<fs::directory_entry> children;
  for (const fs::directory_entry& child : it) children.push_back(child);
  // Directory order is unspecified. Sorting gives the same winner on each run when two files share
  // an id, such as kde/foo.desktop and kde-foo.desktop, and the same cut at the file limit.
  std::sort(children.begin(), children.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
  for (const fs::directory_entry& child : children) {
    if (files_seen >= MAX_ENTRY_FILES) return;
    const std::string name = child.path().filename().string();
    std::error_code kind_ec;
    // Linked folders are not entered, so a link back to a parent cannot make the walk go round in
    // circles.
    if (child.is_directory(kind_ec) && !child.is_symlink(kind_ec)) {
      if (depth < MAX_FOLDER_DEPTH)
        walk_folder(child.path(), prefix + name + "-", depth + 1, decided, entries, files_seen);
      continue;
    }
    // The suffix has 8 characters; the length test also drops a file called just ".desktop", whose
    // own part of the id would be empty.
    if (name.size() <= 8 || name.compare(name.size() - 8, 8, ".desktop") != 0) continue;
    if (!child.is_regular_file(kind_ec)) continue;
    // Counted before the duplicate check and the read, so shadowed and unreadable files use up the
    // limit too.
    ++files_seen;
    const std::string id = prefix + name.substr(0, name.size() - 8);
    if (decided.count(id) != 0) continue;
    const std::optional<std::string> text = read_capped(child.path());
    if (!text) continue;
    std::optional<DesktopEntry> entry = parse_desktop_entry(*text);
    if (!entry) continue;
    // The place of this line matters: an unreadable or unparsable file leaves its id to a later
    // folder, while a Hidden entry or one of another Type has claimed it and blocks later ones.
    decided.insert(id);
    if (entry->flag("Hidden")) continue;
    if (entry->value("Type").value_or("") != "Application") continue;
    entry->id = id;
    entry->file = child.path();
    entries.push_back(std::move(*entry));
  }
}

// The fallback stands in only for an unset or empty variable. A value holding nothing but relative
// paths gives an empty list.
std::vector<fs::path> split_folders(const char* value, std::vector<fs::path> fallback) {
  if (value == nullptr || *value == '\0') return fallback;
  std::vector<fs::path> folders;
  std::string_view rest(value);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    std::string_view item = rest.substr(0, colon);
    if (!item.empty() && item.front() == '/') folders.emplace_back(std::string(item));  // relative ones are invalid
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return folders;
}

}  // namespace

std::optional<std::string> DesktopEntry::value(std::string_view key) const {
  const auto it = raw.find(std::string(key));
  if (it == raw.end()) return std::nullopt;
  return unescape(it->second);
}

std::optional<std::string> DesktopEntry::localized(std::string_view key, std::string_view locale) const {
  const std::string* found = localized_raw(*this, key, locale);
  if (found == nullptr) return std::nullopt;
  return unescape(*found);
}

// Splits the raw text and unescapes piece by piece: "a\;b;c;" gives "a;b" and "c". Unescaping
// first would lose the difference between an escaped backslash before a separator and an escaped
// semicolon.
std::vector<std::string> DesktopEntry::list(std::string_view key, std::string_view locale) const {
  std::vector<std::string> items;
  const std::string* found = localized_raw(*this, key, locale);
  if (found == nullptr) return items;
  std::string item;
  const std::string& raw_value = *found;
  for (std::size_t i = 0; i < raw_value.size(); ++i) {
    if (raw_value[i] == '\\' && i + 1 < raw_value.size() && raw_value[i + 1] == ';') {
      item.push_back(';');
      ++i;
    } else if (raw_value[i] == '\\' && i + 1 < raw_value.size()) {
      // Takes the backslash and its partner together, so the second of two backslashes cannot
      // escape a following ";".
      item += unescape(raw_value.substr(i, 2));
      ++i;
    } else if (raw_value[i] == ';') {
      if (!item.empty()) items.push_back(std::move(item));
      item.clear();
    } else {
      item.push_back(raw_value[i]);
    }
  }
  if (!item.empty()) items.push_back(std::move(item));
  return items;
}

bool DesktopEntry::flag(std::string_view key) const { return value(key).value_or("") == "true"; }

std::optional<DesktopEntry> parse_desktop_entry(std::string_view text) {
  DesktopEntry entry;
  bool seen_group = false;
  bool in_main_group = false;
  bool found_main_group = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim_blanks(text.substr(start, end - start));
    // For a last line without a line break this becomes size + 1, which ends the loop.
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']') continue;
      const std::string_view group = line.substr(1, line.size() - 2);
      // Only the first group may be [Desktop Entry]; a second one of that name is ignored.
      in_main_group = !found_main_group && !seen_group && group == "Desktop Entry";
      if (in_main_group) found_main_group = true;
      seen_group = true;
      continue;
    }
    if (!in_main_group) continue;
    // Splitting at the first "=" leaves later ones in the value: "Exec=env A=1 app" gives "env A=1
    // app".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim_blanks(line.substr(0, equals));
    if (!is_valid_key(key)) continue;
    // emplace leaves an existing key untouched, which is what makes the first value win.
    entry.raw.emplace(std::string(key), std::string(trim_blanks(line.substr(equals + 1))));
  }
  if (!found_main_group) return std::nullopt;
  return entry;
}

// Field codes are expanded after the line has been split, so a name with spaces put in for %c
// stays within one argument.
std::optional<std::vector<std::string>> exec_arguments(const DesktopEntry& entry, std::string_view locale) {
  const std::optional<std::string> line = entry.value("Exec");
  if (!line) return std::nullopt;
  std::optional<std::vector<std::string>> words = split_exec(*line);
  if (!words || words->empty()) return std::nullopt;
  std::vector<std::string> argv;
  for (const std::string& word : *words) {
    // Only a whole word "%i" can become two arguments; inside a longer word the code reaches the
    // default case and the line is rejected.
    if (word == "%i") {
      if (const auto icon = entry.value("Icon"); icon && !icon->empty()) {
        argv.push_back("--icon");
        argv.push_back(*icon);
      }
      continue;
    }
    std::string out;
    bool had_code = false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (word[i] != '%') {
        out.push_back(word[i]);
        continue;
      }
      if (i + 1 == word.size()) return std::nullopt;
      const char code = word[++i];
      switch (code) {
        case '%': out.push_back('%'); break;
        case 'c': out += entry.localized("Name", locale).value_or(""); break;
        case 'k': out += entry.file.string(); break;
        case 'f':
        case 'F':
        case 'u':
        case 'U':
        case 'd':
        case 'D':
        case 'n':
        case 'N':
        case 'v':
        case 'm': had_code = true; break;
        default: return std::nullopt;
      }
    }
    // Drops "%f" alone but keeps "--file=%f" as "--file=". An argument written as an empty pair of
    // quotes has no code and survives.
    if (had_code && out.empty()) continue;
    argv.push_back(std::move(out));
  }
  if (argv.empty() || argv.front().empty()) return std::nullopt;
  return argv;
}

std::vector<fs::path> application_folders() {
  const char* home_env = std::getenv("HOME");
  const fs::path home = home_env != nullptr ? fs::path(home_env) : fs::path();
  std::vector<fs::path> data_home = split_folders(std::getenv("XDG_DATA_HOME"), {});
  // Only the first absolute path of XDG_DATA_HOME counts. With neither that nor HOME, the user's
  // folders are left out.
  fs::path user_data = !data_home.empty() ? data_home.front() : (home.empty() ? fs::path() : home / ".local" / "share");
  std::vector<fs::path> bases;
  if (!user_data.empty()) {
    bases.push_back(user_data);
    bases.push_back(user_data / "flatpak" / "exports" / "share");
  }
  for (fs::path& folder : split_folders(std::getenv("XDG_DATA_DIRS"), {"/usr/local/share", "/usr/share"})) {
    bases.push_back(std::move(folder));
  }
  bases.emplace_back("/var/lib/flatpak/exports/share");
  bases.emplace_back("/var/lib/snapd/desktop");
  std::vector<fs::path> folders;
  std::set<fs::path> seen;
  for (const fs::path& base : bases) {
    // Normalising lets "/usr/./share" and "/usr/share" count as one folder. It works on the text
    // alone; links are not resolved.
    fs::path folder = (base / "applications").lexically_normal();
    if (seen.insert(folder).second) folders.push_back(std::move(folder));
  }
  return folders;
}

std::vector<DesktopEntry> installed_desktop_entries(const std::vector<fs::path>& folders) {
  std::vector<DesktopEntry> entries;
  std::set<std::string> decided;
  std::size_t files_seen = 0;
  for (const fs::path& folder : folders) walk_folder(folder, "", 0, decided, entries, files_seen);
  return entries;
}

}  // namespace ostrel
