#include "store/memory_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/app_paths.h"
#include "platform/console.h"
#include "platform/json_file.h"
#include "platform/text.h"
#include "store/history_db.h"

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

// ----- file identity ---------------------------------------------------------------------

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

// ----- the file, and what this process holds of it ----------------------------------------
// Design note: every save and every session setup used to parse the whole file. The document
// this process last read or wrote is kept (without its conversation records, which the history
// holds) with the identity of the file it matches; while the file keeps that identity nothing
// is parsed. Any change from outside (another process, a hand edit) changes the identity, and
// the file is read again, its records brought into the history.

// The records the file keeps: the newest whose prompt lines take this many characters, which
// is what the prompt block can show and a margin (facts take part of the block).
constexpr size_t WINDOW_CHARS = PROMPT_BLOCK_MAX_CHARS + 25000;
// The file is rewritten when the records appended since it was written take more than this;
// a file whose records take more than the window and this is brought back to the window.
constexpr std::int64_t WINDOW_LAG_CHARS = 25000;
// A move of records this large is reported as it goes.
constexpr size_t PROGRESS_EVERY = 10000;
constexpr std::uintmax_t PROGRESS_FILE_BYTES = 4ull * 1024 * 1024;

std::mutex update_mutex;  // one read-modify-write at a time in this process; guards what follows

struct KeptDocument {
  fs::path path;                         // the file read (memory_file() when none exists)
  std::optional<FileIdentity> identity;  // nothing: the file did not exist
  ordered_json document;                 // `conversations`, when an object, holds no records
  std::int64_t window_newest = 0;        // the newest history row the file's records reach
};
std::optional<KeptDocument> kept;
fs::path synced_folder;  // the memory folder whose file and history this process has joined
std::function<void(const std::string&)> progress_listener;
std::mutex listener_mutex;

void report_progress(const std::string& line) {
  console_line(line);
  std::lock_guard lock(listener_mutex);
  if (progress_listener) progress_listener(line);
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

// ----- the history behind the file ---------------------------------------------------------

size_t record_line_cost(const std::string& key, const ordered_json& entry) {
  return utf8_length(entry_line(CONVERSATIONS, key, entry)) + 1;
}

void append_member(ordered_json& object, std::string key, ordered_json value) {
  // Keys from the history are unique: no lookup needed.
  object.get_ref<ordered_json::object_t&>().emplace_back(std::move(key), std::move(value));
}

struct Window {
  ordered_json records = ordered_json::object();  // oldest first
  std::int64_t newest = 0;                        // the newest row of the history
};

// The newest records of the history whose prompt lines take at most `max_chars`.
Window history_window(size_t max_chars) {
  std::vector<std::pair<std::string, ordered_json>> newest_first;
  Window window;
  size_t used = 0;
  history_newest_first([&](const HistoryRecord& record) {
    if (window.newest == 0) window.newest = record.id;
    ordered_json entry = record.entry();
    const size_t cost = record_line_cost(record.key, entry);
    if (used + cost > max_chars) return false;
    used += cost;
    newest_first.emplace_back(record.key, std::move(entry));
    return true;
  });
  for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
    append_member(window.records, std::move(it->first), std::move(it->second));
  }
  return window;
}

std::int64_t newest_history_id() {
  std::int64_t newest = 0;
  history_newest_first([&](const HistoryRecord& record) {
    newest = record.id;
    return false;
  });
  return newest;
}

// The file's content: `document` (whose `conversations` holds no records) with the window under
// `conversations`, which is added at the end when the document has none.
ordered_json with_window(const ordered_json& document, const Window& window) {
  ordered_json full = document;
  auto slot = full.find(CONVERSATIONS);
  if (slot == full.end()) {
    if (!window.records.empty()) full[CONVERSATIONS] = window.records;
  } else if (slot->is_object()) {
    *slot = window.records;
  }
  return full;
}

std::string megabytes(std::uintmax_t bytes) {
  constexpr std::uintmax_t MB = std::uintmax_t{1024} * 1024;
  return std::to_string(bytes / MB) + "." + std::to_string(bytes % MB * 10 / MB) + " MB";
}

// Writes memory.json for `document` (UpdateLock held) and keeps it as what the file holds.
void write_locked(ordered_json document) {
  kept.reset();  // a failed write must not leave the old one matching
  Window window = history_window(WINDOW_CHARS);
  std::string text = dump_json(with_window(document, window), 2);
  if (text.size() > MAX_JSON_FILE_BYTES) {
    // The records are in the history: the file can do without them.
    text = dump_json(with_window(document, Window{ordered_json::object(), window.newest}), 2);
    if (text.size() > MAX_JSON_FILE_BYTES) {
      throw std::runtime_error("memory.json would grow past " + megabytes(MAX_JSON_FILE_BYTES) +
                               ", more than it could read back; nothing was saved");
    }
  }
  write_file_atomically(memory_file(), text);
  kept = KeptDocument{memory_file(), identify(memory_file()), std::move(document), window.newest};
}

enum class FileState { readable, unreadable };

// Brings `kept` up to date with the file (UpdateLock held). A file changed since it was kept is
// read again as a stream; the records it holds that the history lacks go into the history, in
// file order, in one transaction; a file holding more records than its window is then rewritten
// with the window alone (after the commit, so a crash leaves the old file or the committed
// history, each with every record). Returns unreadable, `kept` empty, for a file that exists
// but is no JSON object.
FileState sync_locked() {
  const fs::path folder = memory_file().parent_path();
  const bool joined = synced_folder == folder;
  const std::optional<fs::path> path = readable_memory_path();
  const fs::path file = path.value_or(memory_file());
  const std::optional<FileIdentity> now = path ? identify(*path) : std::nullopt;
  if (joined && kept && kept->path == file && kept->identity == now) return FileState::readable;
  // At the first look, and whenever another process wrote: a writer killed half way leaves its
  // temporary file behind.
  if (const size_t removed = remove_abandoned_temporaries(memory_file())) {
    console_line("[Memory] 🧹 yarim kalmis " + std::to_string(removed) + " gecici dosya silindi");
  }
  if (!path) {
    kept = KeptDocument{file, std::nullopt, ordered_json::object(), newest_history_id()};
    synced_folder = folder;
    return FileState::readable;
  }

  const std::uintmax_t size = now ? now->size : 0;
  const bool report = size > PROGRESS_FILE_BYTES;
  if (report) {
    report_progress("[Memory] 📦 memory.json " + megabytes(size) + "; eski konusmalar gecmis veritabanina tasiniyor...");
  }
  size_t records = 0;
  size_t record_chars = 0;
  std::int64_t newest = 0;
  std::optional<ordered_json> document;
  {
    HistoryTransaction transaction;
    document = stream_json_file(*path, CONVERSATIONS, [&](std::string&& key, ordered_json&& entry) {
      record_chars += record_line_cost(key, entry);
      newest = std::max(newest, transaction.put(key, entry, OnExisting::keep));
      if (++records % PROGRESS_EVERY == 0 && report) {
        report_progress("[Memory] 📦 " + std::to_string(records) + " kayit tasindi...");
      }
      return true;
    });
    if (!document || !document->is_object()) {
      kept.reset();
      return FileState::unreadable;  // the transaction is rolled back
    }
    transaction.commit();
  }
  synced_folder = folder;
  kept = KeptDocument{*path, now, std::move(*document), newest};
  if (record_chars <= WINDOW_CHARS + static_cast<size_t>(WINDOW_LAG_CHARS) && size <= MAX_JSON_FILE_BYTES) {
    return FileState::readable;
  }
  ordered_json facts = kept->document;
  try {
    write_locked(facts);
    if (report) {
      report_progress("[Memory] ✅ " + std::to_string(records) + " kayit gecmiste; memory.json artik " +
                      megabytes(identify(memory_file()).value_or(FileIdentity{}).size));
    }
  } catch (const std::exception& e) {
    // The history holds every record; the file stays as it was until a later write succeeds.
    console_line(std::string("[Memory] hata: ") + e.what());
    kept = KeptDocument{*path, now, std::move(facts), newest};
  }
  return FileState::readable;
}

// The document to change (UpdateLock held): a copy of what is kept. A file that exists but is
// no readable JSON object is kept aside first, since the next write replaces it.
ordered_json document_for_update() {
  if (sync_locked() == FileState::readable) return kept->document;
  const std::optional<fs::path> path = readable_memory_path();
  const std::optional<FileIdentity> broken = path ? identify(*path) : std::nullopt;
  if (path == memory_file()) {
    if (std::optional<fs::path> aside = keep_unreadable_copy(memory_file())) {
      console_line("[Memory] ⚠️ memory.json okunamadi; eski hali saklandi: " + aside->string());
    }
  }
  kept = KeptDocument{path.value_or(memory_file()), broken, ordered_json::object(), newest_history_id()};
  return ordered_json::object();
}

// Rewrites the file when the records appended since it was written lag too far behind.
void refresh_if_lagging_locked() {
  if (!kept || history_chars_after(kept->window_newest) <= WINDOW_LAG_CHARS) return;
  write_locked(kept->document);
}

// Merges `partial` (UpdateLock held): its records into the history, the rest into the file.
void apply_locked(ordered_json document, const ordered_json& partial) {
  if (!partial.is_object()) throw std::invalid_argument("a memory update must be a JSON object");
  ordered_json rest = ordered_json::object();
  const ordered_json* records = nullptr;
  for (const auto& [name, value] : partial.items()) {
    if (name == CONVERSATIONS && value.is_object()) {
      records = &value;
    } else {
      rest[name] = value;
    }
  }
  bool file_changed = !rest.empty();
  if (records) {
    HistoryTransaction transaction;
    // A category a hand edit left as a text is kept as an entry, in the history like the rest.
    auto slot = document.find(CONVERSATIONS);
    if (slot != document.end() && !slot->is_object() && !slot->is_null()) {
      keep_non_object_categories(document, ordered_json{{CONVERSATIONS, *records}});
      for (const auto& [key, entry] : slot->items()) transaction.put(key, entry, OnExisting::replace);
      *slot = ordered_json::object();
      file_changed = true;
    }
    for (const auto& [key, entry] : records->items()) {
      ordered_json merged = entry;
      if (std::optional<HistoryRecord> stored = history_find(key)) {
        merged = stored->entry();
        if (merged.is_object() && entry.is_object()) {
          deep_merge(merged, entry);
        } else {
          merged = entry;
        }
      }
      transaction.put(key, merged, OnExisting::replace);
    }
    transaction.commit();
  }
  if (file_changed) {
    keep_non_object_categories(document, rest);
    deep_merge(document, rest);
    write_locked(std::move(document));
  } else if (records) {
    refresh_if_lagging_locked();
  }
}

// ----- the prompt block --------------------------------------------------------------------

// Design note: the block goes into the system instruction of every connection, and a record
// of every exchange is kept, so an uncapped block would grow past what the model accepts.
// Facts and contacts always go in whole; conversation records are taken newest first while the
// whole block stays within PROMPT_BLOCK_MAX_CHARS, and are shown in stored (oldest first) order.
// With `from_history`, the records come from the history rather than from the document's
// `conversations`.
std::string format_block(const ordered_json& document, bool from_history) {
  if (!document.is_object()) return "";

  struct Section {
    std::vector<std::string> lines;
    const ordered_json* conversations = nullptr;  // filled newest first, below
    bool from_history = false;
  };
  std::vector<Section> sections;
  size_t fixed_chars = utf8_length(PROMPT_HEADER);
  size_t fixed_lines = 1;
  bool history_placed = false;
  for (const auto& [category, content] : document.items()) {
    Section section;
    if (content.is_object() && category == CONVERSATIONS) {
      if (from_history) {
        section.from_history = history_placed = true;
      } else {
        section.conversations = &content;
      }
    } else if (content.is_object()) {
      for (const auto& [key, entry] : content.items()) section.lines.push_back(entry_line(category, key, entry));
    } else {
      section.lines.push_back("  " + category + ": " + render_value(content));
    }
    for (const std::string& line : section.lines) fixed_chars += utf8_length(line);
    fixed_lines += section.lines.size();
    sections.push_back(std::move(section));
  }
  if (from_history && !history_placed) sections.push_back(Section{{}, nullptr, true});

  // Characters left for conversation records: each line costs its length and one line break.
  // Only the records that fit are rendered, newest first, so the cost follows the block and
  // not the number of records stored.
  size_t used = fixed_chars + (fixed_lines - 1);
  size_t record_lines = 0;
  for (Section& section : sections) {
    auto take = [&](const std::string& key, const ordered_json& entry) {
      std::string line = entry_line(CONVERSATIONS, key, entry);
      const size_t cost = utf8_length(line) + 1;
      if (used + cost > PROMPT_BLOCK_MAX_CHARS) return false;
      used += cost;
      section.lines.push_back(std::move(line));
      ++record_lines;
      return true;
    };
    if (section.from_history) {
      history_newest_first([&](const HistoryRecord& record) { return take(record.key, record.entry()); });
    } else if (section.conversations) {
      const ordered_json& records = *section.conversations;
      for (auto record = records.end(); record != records.begin();) {
        --record;
        if (!take(record.key(), *record)) break;
      }
    } else {
      continue;
    }
    std::reverse(section.lines.begin(), section.lines.end());
  }
  if (document.empty() && record_lines == 0) return "";

  std::string block = PROMPT_HEADER;
  for (const Section& section : sections) {
    for (const std::string& line : section.lines) {
      block.push_back('\n');
      block += line;
    }
  }
  return block;
}

// The document as an older reader has it, for a data folder the store cannot lock or open the
// history in (a read-only folder): the file alone.
ordered_json read_file_alone() {
  std::optional<fs::path> path = readable_memory_path();
  if (!path) return ordered_json::object();
  std::optional<ordered_json> document = read_json_file(*path);
  if (!document || !document->is_object()) return ordered_json::object();
  return std::move(*document);
}

}  // namespace

fs::path memory_file() { return data_dir() / "memory" / "memory.json"; }
fs::path legacy_memory_file() { return app_dir() / "memory" / "memory.json"; }

ordered_json load_memory() {
  try {
    UpdateLock lock;
    if (sync_locked() != FileState::readable) return ordered_json::object();
    return with_window(kept->document, history_window(WINDOW_CHARS));
  } catch (const std::exception& e) {
    console_line(std::string("[Memory] ⚠️ hafiza tam okunamadi: ") + e.what());
    return read_file_alone();
  }
}

std::string memory_block_for_prompt() {
  try {
    UpdateLock lock;
    if (sync_locked() != FileState::readable) return format_block(ordered_json::object(), true);
    return format_block(kept->document, true);
  } catch (const std::exception& e) {
    console_line(std::string("[Memory] ⚠️ hafiza tam okunamadi: ") + e.what());
    return format_memory_for_prompt(read_file_alone());
  }
}

void update_memory(const ordered_json& partial) {
  if (!partial.is_object()) throw std::invalid_argument("a memory update must be a JSON object");
  UpdateLock lock;
  apply_locked(document_for_update(), partial);
}

void update_memory_with(const std::function<ordered_json(const ordered_json& document)>& make_partial) {
  UpdateLock lock;
  ordered_json document = document_for_update();
  const ordered_json partial = make_partial(with_window(document, history_window(WINDOW_CHARS)));
  if (!partial.is_object()) throw std::invalid_argument("a memory update must be a JSON object");
  if (partial.empty()) return;
  apply_locked(std::move(document), partial);
}

void record_conversation(const ConversationRecord& record) {
  UpdateLock lock;
  const FileState state = sync_locked();
  // Two records of the same moment (two processes) both stay.
  std::string key = record.time;
  for (int n = 2; history_find(key); ++n) key = record.time + "_" + std::to_string(n);
  history_append(key, record.time, record.user, record.assistant, record.connection_id);
  if (state == FileState::readable) refresh_if_lagging_locked();
}

std::vector<HistoryRecord> search_conversations(const std::string& query, const std::string& from_time,
                                                const std::string& to_time, std::size_t limit) {
  UpdateLock lock;
  sync_locked();
  return history_search(query, from_time, to_time, limit);
}

void set_memory_progress_listener(std::function<void(const std::string& line)> listener) {
  std::lock_guard lock(listener_mutex);
  progress_listener = std::move(listener);
}

std::string delete_memory(const std::string& category_arg, const std::string& key_arg, const std::string& match_arg,
                          bool* removed) {
  if (removed != nullptr) *removed = false;
  UpdateLock lock;
  if (sync_locked() != FileState::readable) return "Hafizada silinecek bir kayit yok.";
  ordered_json document = kept->document;
  const bool has_records = newest_history_id() != 0;
  if (document.empty() && !has_records) return "Hafizada silinecek bir kayit yok.";

  const std::string category = trim(category_arg);
  const std::string key = trim(key_arg);
  const std::string match_text = trim(match_arg);

  // Removes a record from the history and the file, and sets *removed; the category goes with
  // the last record.
  auto erase_record = [&](const std::string& record_key) {
    if (!history_erase(record_key)) return false;
    auto slot = document.find(CONVERSATIONS);
    if (slot != document.end() && slot->is_object() && slot->empty() && newest_history_id() == 0) {
      document.erase(CONVERSATIONS);
    }
    write_locked(std::move(document));
    if (removed != nullptr) *removed = true;
    return true;
  };
  auto slot = document.find(CONVERSATIONS);
  const bool records_in_history = slot == document.end() || slot->is_object();

  if (!category.empty() && !key.empty()) {
    if (category == CONVERSATIONS && records_in_history) {
      if (!erase_record(key)) return "Bu hafiza kaydini bulamadim.";
      return category + "/" + key + " hafizadan kaldirildi.";
    }
    auto found = document.find(category);
    if (found == document.end() || !found->is_object() || !found->contains(key)) return "Bu hafiza kaydini bulamadim.";
    found->erase(key);
    if (found->empty()) document.erase(category);
    write_locked(std::move(document));
    if (removed != nullptr) *removed = true;
    return category + "/" + key + " hafizadan kaldirildi.";
  }

  const std::string needle = normalize_text(!match_text.empty() ? match_text : key);
  if (needle.empty()) return "Silmek icin category/key veya match_text gerekli.";

  // Design note: the first fuzzy match in document order could be a conversation record that
  // merely mentions the words (or a contact), while the fact the user meant comes later. An
  // entry whose key is the needle wins wherever it is; then facts are searched, and records
  // and contacts only when no fact matches. Records are searched newest first.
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
  // Design note: matching costs some 40 microseconds a record, and this runs on the session
  // loop: a walk of a million records would stop the conversation for half a minute. Records
  // are searched where the user can mean them: the newest ones, as many as the file keeps (what
  // the prompt shows, and a margin), then older ones that hold the needle's words (the
  // full-text index, best 200), each newest first. A record named by its key is found anywhere.
  const std::string raw_needle = !match_text.empty() ? match_text : key;
  auto matching_record = [&](const Test& matches) {
    std::optional<std::string> found;
    if (std::optional<HistoryRecord> named = history_find(raw_needle);
        named && matches(CONVERSATIONS, raw_needle, named->entry())) {
      return std::optional<std::string>(raw_needle);
    }
    size_t used = 0;
    std::int64_t oldest_seen = std::numeric_limits<std::int64_t>::max();
    history_newest_first([&](const HistoryRecord& record) {
      ordered_json entry = record.entry();
      used += record_line_cost(record.key, entry);
      if (used > WINDOW_CHARS) return false;
      oldest_seen = record.id;
      if (matches(CONVERSATIONS, record.key, entry)) found = record.key;
      return !found;
    });
    if (found) return found;
    std::vector<HistoryRecord> older = history_search(raw_needle, "", "", 200);
    std::sort(older.begin(), older.end(), [](const auto& a, const auto& b) { return a.id > b.id; });
    for (const HistoryRecord& record : older) {
      if (record.id < oldest_seen && matches(CONVERSATIONS, record.key, record.entry()))
        return std::optional(record.key);
    }
    return found;
  };
  const std::pair<Test, bool> passes[] = {{exact, true}, {exact, false}, {fuzzy, true}, {fuzzy, false}};
  for (const auto& [matches, facts] : passes) {
    for (auto it = document.begin(); it != document.end(); ++it) {
      const std::string cat = it.key();
      if (is_fact_category(cat) != facts) continue;
      if (cat == CONVERSATIONS && it->is_object()) {
        if (std::optional<std::string> record_key = matching_record(matches); record_key && erase_record(*record_key)) {
          return cat + "/" + *record_key + " hafizadan kaldirildi.";
        }
        continue;
      }
      if (!it->is_object()) {
        if (matches(cat, cat, *it)) {
          document.erase(cat);
          write_locked(std::move(document));
          if (removed != nullptr) *removed = true;
          return cat + " hafizadan kaldirildi.";
        }
        continue;
      }
      for (auto entry = it->begin(); entry != it->end(); ++entry) {
        if (!matches(cat, entry.key(), *entry)) continue;
        const std::string item_key = entry.key();
        it->erase(item_key);
        if (it->empty()) document.erase(cat);
        write_locked(std::move(document));
        if (removed != nullptr) *removed = true;
        return cat + "/" + item_key + " hafizadan kaldirildi.";
      }
    }
    // Records the document has no category for (the file was written without them).
    if (!facts && slot == document.end() && has_records) {
      if (std::optional<std::string> record_key = matching_record(matches); record_key && erase_record(*record_key)) {
        return std::string(CONVERSATIONS) + "/" + *record_key + " hafizadan kaldirildi.";
      }
    }
  }
  return "Eslestigim bir hafiza kaydi bulamadim.";
}

std::string format_memory_for_prompt(const ordered_json& document) {
  if (!document.is_object() || document.empty()) return "";
  return format_block(document, false);
}

}  // namespace ostrel
