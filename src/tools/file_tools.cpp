#include "tools/file_tools.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/app_paths.h"
#include "platform/browser.h"
#include "platform/text.h"
#include "tools/tool_args.h"
#include "store/store_files.h"

namespace ostrel::file_tools {

namespace fs = std::filesystem;

namespace {

// Symbolic links followed while resolving one path before it counts as a loop.
constexpr int MAX_LINK_HOPS = 40;

// Every character of the cut text takes at most four bytes, so this many bytes always hold
// more than READ_LIMIT_CHARS characters: a longer file need not be read further.
constexpr std::size_t READ_LIMIT_BYTES = READ_LIMIT_CHARS * 4 + 4;

std::string path_text(const fs::path& path) { return repair_utf8(path.string()); }

[[noreturn]] void throw_io_error(int error, const fs::path& path) {
  throw std::runtime_error("[Errno " + std::to_string(error) + "] " + std::strerror(error) + ": '" + path_text(path) +
                           "'");
}

// Resolves like the system's own path walk: each part in turn, a symbolic link replaced by its
// target (and resolved again), ".." taken after the links before it. Design note:
// std::filesystem::weakly_canonical is not enough, because it leaves a dangling link as it is
// and a write through that link would land wherever it points.
fs::path resolve_physically(const fs::path& absolute_path) {
  fs::path result = absolute_path.root_path();
  const fs::path parts = absolute_path.relative_path();
  std::deque<fs::path> pending(parts.begin(), parts.end());
  int hops = 0;
  while (!pending.empty()) {
    const fs::path part = pending.front();
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      result = result.parent_path();
      continue;
    }
    const fs::path next = result / part;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(next, error);
    if (!error && fs::is_symlink(status)) {
      if (++hops > MAX_LINK_HOPS) throw_io_error(ELOOP, absolute_path);
      const fs::path target = fs::read_symlink(next);
      if (target.is_absolute()) result = target.root_path();
      const fs::path rest = target.relative_path();
      pending.insert(pending.begin(), rest.begin(), rest.end());
      continue;
    }
    result = next;
  }
  return result;
}

fs::path project_root() { return resolve_physically(fs::absolute(app_dir())); }

bool is_within(const fs::path& path, const fs::path& root) {
  auto it = path.begin();
  for (const fs::path& part : root) {
    if (part.empty()) continue;  // a trailing separator
    if (it == path.end() || *it != part) return false;
    ++it;
  }
  return true;
}

// At most `limit` bytes of the file (all of it when 0); throws when it cannot be read.
std::string read_bytes(const fs::path& path, std::size_t limit = 0) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw_io_error(errno != 0 ? errno : EIO, path);
  std::string bytes;
  char buffer[65536];
  while (limit == 0 || bytes.size() < limit) {
    std::size_t want = sizeof buffer;
    if (limit != 0) want = std::min(want, limit - bytes.size());
    in.read(buffer, static_cast<std::streamsize>(want));
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (in.eof()) break;
    if (!in) throw_io_error(errno != 0 ? errno : EIO, path);
  }
  return bytes;
}

// The file as text, undecodable bytes replaced; empty when the file does not exist.
std::string read_text_or_empty(const fs::path& path) {
  if (!fs::exists(path)) return "";
  return repair_utf8(read_bytes(path));
}

void write_text(const fs::path& path, std::string_view text, bool append) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  if (!out) throw_io_error(errno != 0 ? errno : EIO, path);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) throw_io_error(errno != 0 ? errno : EIO, path);
}

struct Walk {
  const fs::path& root;
  const StoreFileGuard& stores;
  const std::string& query;
  const std::string& extension;
  std::vector<std::string> matches;
};

// Top-down: the files of a folder first, then each subfolder in turn, names in sorted order.
// Links to folders are listed as neither and not entered, so the walk stays in the tree;
// unreadable folders are passed over. Returns false once the match limit is reached.
bool walk_folder(Walk& walk, const fs::path& folder, const fs::path& relative) {
  std::vector<fs::directory_entry> entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(*it);
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  std::vector<fs::path> subfolders;
  for (const fs::directory_entry& entry : entries) {
    std::error_code status_error;
    if (walk.stores.covers(entry.path())) continue;
    if (entry.is_symlink(status_error)) {
      // A link is listed under its own name, but not when it leads to a store's file.
      std::error_code link_error;
      const fs::path target = fs::weakly_canonical(entry.path(), link_error);
      if (link_error || walk.stores.covers(target)) continue;
    }
    const bool is_folder = entry.is_directory(status_error);
    if (is_folder) {
      if (!entry.is_symlink(status_error)) subfolders.push_back(entry.path().filename());
      continue;
    }
    const std::string name = lower_neutral(repair_utf8(entry.path().filename().string()));
    if (name.find(walk.query) == std::string::npos) continue;
    if (!walk.extension.empty() && !name.ends_with(walk.extension)) continue;
    walk.matches.push_back(path_text(relative / entry.path().filename()));
    if (walk.matches.size() >= SEARCH_MATCH_LIMIT) return false;
  }
  for (const fs::path& name : subfolders) {
    if (!walk_folder(walk, folder / name, relative / name)) return false;
  }
  return true;
}

}  // namespace

std::optional<fs::path> resolve_project_path(std::string_view path) {
  // The system would read a path only up to a NUL, so the checked path would not be the one used.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  const fs::path root = project_root();
  fs::path candidate = fs::path(std::string(path));
  if (candidate.is_relative()) candidate = root / candidate;
  const fs::path resolved = resolve_physically(candidate);
  if (!is_within(resolved, root)) return std::nullopt;
  if (StoreFileGuard().covers(resolved)) return std::nullopt;
  return resolved;
}

ToolResult open_url(const ordered_json& args) {
  const std::string url = trim(text_arg(args, "url"));
  if (url.empty()) return ToolResult::failed("URL belirtilmedi.");
  // Only web pages: a file path, a "file:" or custom-scheme address, or an argument that a
  // launcher would read as an option is not something the model may open.
  if (!is_web_url(url)) {
    return ToolResult::refused("Geçersiz URL: " + url +
                               ". Yalnızca http:// veya https:// ile başlayan adresler açılabilir.");
  }
  if (!open_in_browser(url)) return ToolResult::failed("URL açılamadı: " + url);
  return ToolResult::done("URL açıldı: " + url);
}

ToolResult read_file(const ordered_json& args) {
  const std::string path = trim(text_arg(args, "path"));
  if (path.empty()) return ToolResult::failed("Dosya yolu belirtilmedi.");
  const std::optional<fs::path> target = resolve_project_path(path);
  if (!target) return ToolResult::refused("Yetkisiz dosya yolu.");
  if (!fs::exists(*target)) return ToolResult::failed("Dosya bulunamadı: " + path_text(*target));
  if (!fs::is_regular_file(*target)) return ToolResult::failed("Belirtilen yol bir dosya değil.");
  const std::string text = repair_utf8(read_bytes(*target, READ_LIMIT_BYTES));
  if (utf8_length(text) <= READ_LIMIT_CHARS) return ToolResult::done(text);
  return ToolResult::done(std::string(utf8_prefix(text, READ_LIMIT_CHARS)) + TRUNCATION_MARKER);
}

ToolResult edit_file(const ordered_json& args) {
  const std::string path = trim(text_arg(args, "path"));
  const std::string content = text_arg(args, "content");
  std::string mode = lower_neutral(trim(text_arg(args, "mode")));
  if (mode.empty()) mode = "replace";
  const std::string anchor = text_arg(args, "anchor");

  if (path.empty()) return ToolResult::failed("Dosya yolu belirtilmedi.");
  if (content.empty()) return ToolResult::failed("İçerik belirtilmedi.");
  const std::optional<fs::path> target = resolve_project_path(path);
  if (!target) return ToolResult::refused("Yetkisiz dosya yolu.");
  fs::create_directories(target->parent_path());
  const std::string shown = path_text(*target);
  // A FIFO or a device would block the session loop or swallow the text.
  std::error_code status_error;
  const fs::file_status status = fs::status(*target, status_error);
  if (fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status)) {
    return ToolResult::failed("Belirtilen yol bir dosya değil.");
  }

  if (mode == "replace") {
    write_text(*target, content, false);
    return ToolResult::done("Dosya yazıldı: " + shown);
  }
  if (mode == "append") {
    write_text(*target, content, true);
    return ToolResult::done("Dosyaya eklendi: " + shown);
  }
  if (mode == "prepend") {
    const std::string old_text = read_text_or_empty(*target);
    write_text(*target, content + old_text, false);
    return ToolResult::done("Dosyaya ekleme yapıldı: " + shown);
  }
  if (mode == "insert_after" || mode == "insert_before") {
    if (anchor.empty()) return ToolResult::failed("Anchor metni belirtilmeli.");
    std::string text = read_text_or_empty(*target);
    const std::size_t at = text.find(anchor);
    if (at == std::string::npos) return ToolResult::failed("Anchor metni bulunamadı.");
    const std::string replacement = mode == "insert_after" ? anchor + content : content + anchor;
    text.replace(at, anchor.size(), replacement);
    write_text(*target, text, false);
    return ToolResult::done("Dosya düzenlendi: " + shown);
  }
  return ToolResult::failed("Bilinmeyen edit mode: " + mode);
}

ToolResult search_files(const ordered_json& args) {
  const std::string query = lower_neutral(trim(text_arg(args, "query")));
  const std::string extension = lower_neutral(trim(text_arg(args, "extension")));
  if (query.empty()) return ToolResult::failed("Arama sorgusu belirtilmedi.");
  const fs::path root = project_root();
  const StoreFileGuard stores;
  Walk walk{root, stores, query, extension, {}};
  walk_folder(walk, root, fs::path());
  if (walk.matches.empty()) return ToolResult::done("Eşleşen dosya bulunamadı.");  // finding nothing is an answer
  return ToolResult::done(join(walk.matches, "\n"));
}

}  // namespace ostrel::file_tools
