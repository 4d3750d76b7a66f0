#include "store/memory_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/app_paths.h"
#include "platform/console.h"
#include "platform/json_file.h"
#include "platform/text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace ostrel {

namespace {

// The prompt block stays within this many characters (Unicode code points): every fact and
// contact is kept, and the newest conversation records fill the rest.
constexpr size_t PROMPT_BLOCK_MAX_CHARS = 100000;
constexpr const char* PROMPT_HEADER = "[KULLANICI HAKKINDA BİLGİLER]";
constexpr const char* CONVERSATIONS = "conversations";
constexpr const char* WHATSAPP_CONTACTS = "whatsapp_contacts";

std::mutex update_mutex;  // one read-merge-write at a time in this process

size_t code_points(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// ----- value rendering ---------------------------------------------------------------------
// The prompt block shows values as Python's str() does: a text as it is, objects and lists in
// brace and bracket form with quoted texts inside, true/false/null as True/False/None. Entries
// without a `value` are searched as compact JSON. Both walk the value the same way.

enum class Notation { python, json };

void append_quoted(std::string& out, const std::string& text) {
  // The quote that needs no escaping, single by preference.
  bool has_single = text.find('\'') != std::string::npos;
  bool has_double = text.find('"') != std::string::npos;
  char quote = has_single && !has_double ? '"' : '\'';
  out.push_back(quote);
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c == static_cast<unsigned char>(quote)) {
          out.push_back('\\');
          out.push_back(quote);
        } else if (c < 0x20 || c == 0x7F) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\x";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0x0F]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back(quote);
}

// A scalar or a text in JSON notation, non-ASCII kept.
std::string json_text(const ordered_json& value) { return dump_json(value, -1); }

void append_value(std::string& out, const ordered_json& value, Notation notation) {
  if (value.is_object()) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ", ";
      first = false;
      if (notation == Notation::python) {
        append_quoted(out, key);
      } else {
        out += json_text(key);
      }
      out += ": ";
      append_value(out, member, notation);
    }
    out.push_back('}');
  } else if (value.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ", ";
      first = false;
      append_value(out, item, notation);
    }
    out.push_back(']');
  } else if (notation == Notation::json || raw_number_text(value)) {
    // A number kept as written in the file is shown as written.
    out += json_text(value);
  } else if (value.is_string()) {
    append_quoted(out, value.get_ref<const std::string&>());
  } else if (value.is_null()) {
    out += "None";
  } else if (value.is_boolean()) {
    out += value.get<bool>() ? "True" : "False";
  } else {
    // Numbers as JSON writes them (1.5, 2.0, 1e+20), which is also how Python shows them.
    out += value.dump();
  }
}

std::string render_value(const ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  std::string out;
  append_value(out, value, Notation::python);
  return out;
}

// ----- the file ----------------------------------------------------------------------------

// ----- the parsed document, kept between reads -------------------------------------------
// Design note: every save and every session setup used to parse the whole file, the larger
// part of their cost once thousands of exchanges are stored. The document this process last
// read or wrote is kept with the identity of the file it matches; a read whose file still has
// that identity copies it instead of parsing, and a save that wrote the file keeps what it
// wrote. Any change from outside (another process, a hand edit) changes the identity, and the
// file is parsed again.

struct FileIdentity {
  std::uintmax_t size = 0;
  long long modified_ns = 0;
  long long changed_ns = 0;
  unsigned long long inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identify(const fs::path& path) {
  FileIdentity id;
#if defined(_WIN32)
  // The file's own times to 100 ns and its file index (the inode's counterpart): the C
  // runtime's stat, behind std::filesystem here, gives whole seconds only, so a change within
  // the same second went unseen and the next update wrote over it.
  HANDLE file =
      CreateFileW(path.wstring().c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO times{};
  const bool read = GetFileInformationByHandle(file, &info) != FALSE &&
                    GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times) != FALSE;
  CloseHandle(file);
  if (!read) return std::nullopt;
  id.size = (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  id.inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.modified_ns = times.LastWriteTime.QuadPart * 100;
  id.changed_ns = times.ChangeTime.QuadPart * 100;
#else
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  id.size = static_cast<std::uintmax_t>(info.st_size);
  id.inode = static_cast<unsigned long long>(info.st_ino);
#if defined(__APPLE__)
  id.modified_ns = info.st_mtimespec.tv_sec * 1000000000LL + info.st_mtimespec.tv_nsec;
  id.changed_ns = info.st_ctimespec.tv_sec * 1000000000LL + info.st_ctimespec.tv_nsec;
#else
  id.modified_ns = info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
  id.changed_ns = info.st_ctim.tv_sec * 1000000000LL + info.st_ctim.tv_nsec;
#endif
#endif
  return id;
}

struct KeptDocument {
  fs::path path;
  FileIdentity identity;
  ordered_json document;
};
std::mutex kept_mutex;  // guards kept_document
std::optional<KeptDocument> kept_document;

// The kept document when `path` still has its identity: copied, or moved out with `take`.
std::optional<ordered_json> kept_for(const fs::path& path, bool take) {
  std::optional<FileIdentity> now = identify(path);
  std::lock_guard lock(kept_mutex);
  if (!now || !kept_document || kept_document->path != path || kept_document->identity != *now) return std::nullopt;
  if (!take) return kept_document->document;
  std::optional<ordered_json> taken = std::move(kept_document->document);
  kept_document.reset();
  return taken;
}

// Keeps the document as the content of `path` when the file has identity `read_as` (taken
// before it was read or after it was written) still; nothing otherwise.
void keep_document(const fs::path& path, const std::optional<FileIdentity>& read_as, ordered_json document) {
  std::optional<FileIdentity> now = identify(path);
  if (now && read_as && *now != *read_as) now.reset();
  std::lock_guard lock(kept_mutex);
  if (!now) {
    kept_document.reset();
    return;
  }
  kept_document = KeptDocument{path, *now, std::move(document)};
}

std::optional<fs::path> readable_memory_path() {
  std::error_code ec;
  if (fs::exists(memory_file(), ec)) return memory_file();
  if (fs::exists(legacy_memory_file(), ec)) return legacy_memory_file();
  return std::nullopt;
}

// The advisory lock beside memory.json serialises updates from other processes as well.
class MemoryFileLock {
 public:
  MemoryFileLock() {
    fs::path folder = memory_file().parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw std::runtime_error("cannot create " + folder.string() + ": " + ec.message());
    fs::path lock_path = folder / "memory.json.lock";
#if defined(_WIN32)
    handle_ = CreateFileW(lock_path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + lock_path.string());
    OVERLAPPED overlapped{};
    if (!LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &overlapped)) {
      CloseHandle(handle_);
      throw std::runtime_error("cannot lock " + lock_path.string());
    }
#else
    fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw std::runtime_error("cannot open " + lock_path.string() + ": " + std::strerror(errno));
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      int error_number = errno;
      ::close(fd_);
      throw std::runtime_error("cannot lock " + lock_path.string() + ": " + std::strerror(error_number));
    }
#endif
  }
  ~MemoryFileLock() {
#if defined(_WIN32)
    OVERLAPPED overlapped{};
    UnlockFileEx(handle_, 0, MAXDWORD, MAXDWORD, &overlapped);
    CloseHandle(handle_);
#else
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
#endif
  }
  MemoryFileLock(const MemoryFileLock&) = delete;
  MemoryFileLock& operator=(const MemoryFileLock&) = delete;

 private:
#if defined(_WIN32)
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
};

// Holds both locks for one read-modify-write cycle.
struct UpdateLock {
  std::lock_guard<std::mutex> in_process{update_mutex};
  MemoryFileLock across_processes;
};

// The document for a read-modify-write cycle. When memory.json exists but is not a readable
// JSON object (a hand edit gone wrong), the next write would drop whatever it holds, so a copy
// is kept beside it first.
ordered_json load_for_update() {
  std::error_code ec;
  if (!fs::exists(memory_file(), ec)) return load_memory();
  if (std::optional<ordered_json> kept = kept_for(memory_file(), /*take=*/true)) return std::move(*kept);
  std::optional<ordered_json> stored = read_json_file(memory_file());
  if (stored && stored->is_object()) return std::move(*stored);
  if (std::optional<fs::path> kept = keep_unreadable_copy(memory_file())) {
    console_line("[Memory] ⚠️ memory.json okunamadi; eski hali saklandi: " + kept->string());
  }
  return ordered_json::object();
}

// Writes the document and keeps it as what the file now holds.
void write_memory(ordered_json&& document) {
  {
    std::lock_guard lock(kept_mutex);
    kept_document.reset();  // a failed write must not leave the old one matching
  }
  write_json_file(memory_file(), document, 2);
  // The update lock is held: nobody else writes the file in between.
  keep_document(memory_file(), std::nullopt, std::move(document));
}

// A category that a hand edit left as a text, a list or a number would be replaced whole by
// the first entry saved into it. Its value is kept as an entry of the new object instead.
constexpr const char* KEPT_VALUE_KEY = "eski_deger";

void keep_non_object_categories(ordered_json& document, const ordered_json& update) {
  for (const auto& [category, value] : update.items()) {
    auto existing = document.find(category);
    if (existing == document.end() || existing->is_object() || existing->is_null() || !value.is_object()) continue;
    std::string key = KEPT_VALUE_KEY;
    for (int n = 2; value.contains(key); ++n) key = std::string(KEPT_VALUE_KEY) + "_" + std::to_string(n);
    ordered_json kept = ordered_json::object();
    kept[key]["value"] = std::move(*existing);
    *existing = std::move(kept);
    console_line("[Memory] ⚠️ " + category + " bir kategori nesnesi degildi; eski degeri " + category + "/" + key +
                 " altinda saklandi");
  }
}

void deep_merge(ordered_json& base, const ordered_json& update) {
  for (const auto& [key, value] : update.items()) {
    auto existing = base.find(key);
    if (existing != base.end() && existing->is_object() && value.is_object()) {
      deep_merge(*existing, value);
    } else {
      base[key] = value;
    }
  }
}

// ----- matching ----------------------------------------------------------------------------

std::string normalize_text(std::string_view text) { return fold_for_lookup(text); }

std::vector<std::string> tokenize_text(std::string_view text) {
  std::string normalized = normalize_text(text);
  std::vector<std::string> tokens;
  std::string current;
  for (char c : normalized) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      current.push_back(c);
    } else if (!current.empty()) {
      tokens.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

std::string entry_value_text(const ordered_json& entry) {
  if (entry.is_object()) {
    auto value = entry.find("value");
    if (value != entry.end() && !value->is_null()) return render_value(*value);
    std::string out;
    append_value(out, entry, Notation::json);
    return out;
  }
  return render_value(entry);
}

bool entry_matches(const std::string& needle, const std::string& category, const std::string& key,
                   const ordered_json& entry) {
  const std::string haystacks[] = {normalize_text(category), normalize_text(key),
                                   normalize_text(entry_value_text(entry))};
  for (const std::string& haystack : haystacks) {
    if (haystack.find(needle) != std::string::npos) return true;
  }
  std::vector<std::string> needle_tokens;
  for (std::string& token : tokenize_text(needle)) {
    if (token.size() >= 3) needle_tokens.push_back(std::move(token));
  }
  if (needle_tokens.empty()) return false;
  std::vector<std::string> hay_tokens;
  for (const std::string& haystack : haystacks) {
    for (std::string& token : tokenize_text(haystack)) hay_tokens.push_back(std::move(token));
  }
  size_t counted = 0;
  for (const std::string& token : needle_tokens) {
    for (const std::string& hay : hay_tokens) {
      if (hay.find(token) != std::string::npos || token.find(hay) != std::string::npos) {
        ++counted;
        break;
      }
    }
  }
  return needle_tokens.size() == 1 ? counted >= 1 : counted >= 2;
}

// ----- prompt lines ------------------------------------------------------------------------

std::string entry_line(const std::string& category, const std::string& key, const ordered_json& entry) {
  if (category == WHATSAPP_CONTACTS && entry.is_object()) {
    auto display = entry.find("display_name");
    std::string display_name = display != entry.end() && !display->is_null() ? render_value(*display) : key;
    auto value = entry.find("value");
    std::string value_text = value != entry.end() ? render_value(*value) : std::string();
    std::string alias_text;
    auto aliases = entry.find("aliases");
    if (aliases != entry.end() && aliases->is_array() && !aliases->empty()) {
      alias_text = " aliases=";
      bool first = true;
      for (const auto& alias : *aliases) {
        if (!first) alias_text += ", ";
        first = false;
        alias_text += render_value(alias);
      }
    }
    return "  " + category + "/" + display_name + ": " + value_text + alias_text;
  }
  const ordered_json* shown = &entry;
  if (entry.is_object()) {
    if (auto value = entry.find("value"); value != entry.end()) shown = &*value;
  }
  return "  " + category + "/" + key + ": " + render_value(*shown);
}

}  // namespace

fs::path memory_file() { return data_dir() / "memory" / "memory.json"; }
fs::path legacy_memory_file() { return app_dir() / "memory" / "memory.json"; }

ordered_json load_memory() {
  std::optional<fs::path> path = readable_memory_path();
  if (!path) return ordered_json::object();
  if (std::optional<ordered_json> kept = kept_for(*path, /*take=*/false)) return std::move(*kept);
  const std::optional<FileIdentity> read_as = identify(*path);
  std::optional<ordered_json> document = read_json_file(*path);
  // A top level other than an object has no categories: it reads as empty.
  if (!document || !document->is_object()) return ordered_json::object();
  keep_document(*path, read_as, *document);
  return std::move(*document);
}

std::string memory_block_for_prompt() {
  std::optional<fs::path> path = readable_memory_path();
  if (!path) return "";
  {
    std::optional<FileIdentity> now = identify(*path);
    std::lock_guard lock(kept_mutex);
    if (now && kept_document && kept_document->path == *path && kept_document->identity == *now)
      return format_memory_for_prompt(kept_document->document);
  }
  const std::optional<FileIdentity> read_as = identify(*path);
  std::optional<ordered_json> document = read_json_file(*path);
  if (!document || !document->is_object()) return "";
  std::string block = format_memory_for_prompt(*document);
  keep_document(*path, read_as, std::move(*document));
  return block;
}

void update_memory(const ordered_json& partial) {
  if (!partial.is_object()) throw std::invalid_argument("a memory update must be a JSON object");
  UpdateLock lock;
  ordered_json document = load_for_update();
  keep_non_object_categories(document, partial);
  deep_merge(document, partial);
  write_memory(std::move(document));
}

void update_memory_with(const std::function<ordered_json(const ordered_json& document)>& make_partial) {
  UpdateLock lock;
  ordered_json document = load_for_update();
  const ordered_json partial = make_partial(document);
  if (!partial.is_object()) throw std::invalid_argument("a memory update must be a JSON object");
  if (partial.empty()) return;
  keep_non_object_categories(document, partial);
  deep_merge(document, partial);
  write_memory(std::move(document));
}

std::string delete_memory(const std::string& category_arg, const std::string& key_arg, const std::string& match_arg) {
  UpdateLock lock;
  ordered_json document = load_memory();
  if (document.empty()) return "Hafizada silinecek bir kayit yok.";

  const std::string category = trim(category_arg);
  const std::string key = trim(key_arg);
  const std::string match_text = trim(match_arg);

  if (!category.empty() && !key.empty()) {
    auto found = document.find(category);
    if (found == document.end() || !found->is_object() || !found->contains(key)) return "Bu hafiza kaydini bulamadim.";
    found->erase(key);
    if (found->empty()) document.erase(category);
    write_memory(std::move(document));
    return category + "/" + key + " hafizadan kaldirildi.";
  }

  const std::string needle = normalize_text(!match_text.empty() ? match_text : key);
  if (needle.empty()) return "Silmek icin category/key veya match_text gerekli.";

  // Design note: the first fuzzy match in document order could be a conversation record that
  // merely mentions the words (or a contact), while the fact the user meant comes later. An
  // entry whose key is the needle wins wherever it is; then facts are searched, and records
  // and contacts only when no fact matches.
  const std::vector<std::string> needle_tokens = tokenize_text(needle);
  auto key_is_needle = [&](const std::string& entry_key) {
    const std::string normalized = normalize_text(entry_key);
    return normalized == needle || (!needle_tokens.empty() && tokenize_text(normalized) == needle_tokens);
  };
  auto exact = [&](const std::string&, const std::string& entry_key, const ordered_json&) {
    return key_is_needle(entry_key);
  };
  auto fuzzy = [&](const std::string& cat, const std::string& entry_key, const ordered_json& entry) {
    return entry_matches(needle, cat, entry_key, entry);
  };
  auto is_fact_category = [](const std::string& cat) { return cat != CONVERSATIONS && cat != WHATSAPP_CONTACTS; };

  using Test = std::function<bool(const std::string&, const std::string&, const ordered_json&)>;
  const std::pair<Test, bool> passes[] = {{exact, true}, {exact, false}, {fuzzy, true}, {fuzzy, false}};
  for (const auto& [matches, facts] : passes) {
    for (auto it = document.begin(); it != document.end(); ++it) {
      const std::string cat = it.key();
      if (is_fact_category(cat) != facts) continue;
      if (!it->is_object()) {
        if (matches(cat, cat, *it)) {
          document.erase(cat);
          write_memory(std::move(document));
          return cat + " hafizadan kaldirildi.";
        }
        continue;
      }
      for (auto entry = it->begin(); entry != it->end(); ++entry) {
        if (!matches(cat, entry.key(), *entry)) continue;
        const std::string item_key = entry.key();
        it->erase(item_key);
        if (it->empty()) document.erase(cat);
        write_memory(std::move(document));
        return cat + "/" + item_key + " hafizadan kaldirildi.";
      }
    }
  }
  return "Eslestigim bir hafiza kaydi bulamadim.";
}

// Design note: the block goes into the system instruction of every connection, and a record
// of every exchange is kept, so an uncapped block would grow past what the model accepts.
// Facts and contacts always go in whole; conversation records are taken newest first while the
// whole block stays within PROMPT_BLOCK_MAX_CHARS, and are shown in stored (oldest first) order.
// Records left out stay in the file.
std::string format_memory_for_prompt(const ordered_json& document) {
  if (!document.is_object() || document.empty()) return "";

  struct Section {
    std::vector<std::string> lines;
    const ordered_json* conversations = nullptr;  // filled newest first, below
  };
  std::vector<Section> sections;
  size_t fixed_chars = code_points(PROMPT_HEADER);
  size_t fixed_lines = 1;
  for (const auto& [category, content] : document.items()) {
    Section section;
    if (content.is_object() && category == CONVERSATIONS) {
      section.conversations = &content;
    } else if (content.is_object()) {
      for (const auto& [key, entry] : content.items()) section.lines.push_back(entry_line(category, key, entry));
    } else {
      section.lines.push_back("  " + category + ": " + render_value(content));
    }
    for (const std::string& line : section.lines) fixed_chars += code_points(line);
    fixed_lines += section.lines.size();
    sections.push_back(std::move(section));
  }

  // Characters left for conversation records: each line costs its length and one line break.
  // Only the records that fit are rendered, newest first, so the cost follows the block and
  // not the number of records stored.
  size_t used = fixed_chars + (fixed_lines - 1);
  for (Section& section : sections) {
    if (!section.conversations) continue;
    const ordered_json& records = *section.conversations;
    for (auto record = records.end(); record != records.begin();) {
      --record;
      std::string line = entry_line(CONVERSATIONS, record.key(), *record);
      size_t cost = code_points(line) + 1;
      if (used + cost > PROMPT_BLOCK_MAX_CHARS) break;
      used += cost;
      section.lines.push_back(std::move(line));
    }
    std::reverse(section.lines.begin(), section.lines.end());
  }

  std::string block = PROMPT_HEADER;
  for (const Section& section : sections) {
    for (const std::string& line : section.lines) {
      block.push_back('\n');
      block += line;
    }
  }
  return block;
}

}  // namespace ostrel
