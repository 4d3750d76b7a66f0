#include "tools/file_tools.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/app_paths.h"
#include "platform/browser.h"
#include "platform/json_file.h"
#include "platform/text.h"
#include "tools/tool_args.h"
#include "store/store_files.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif
#endif

namespace ostrel::file_tools {

namespace fs = std::filesystem;

namespace {

// Symbolic links followed while resolving one path before it counts as a loop.
constexpr int MAX_LINK_HOPS = 40;

// Every character of the cut text takes at most four bytes, so this many bytes always hold
// more than READ_LIMIT_CHARS characters: a longer file need not be read further.
constexpr std::size_t READ_LIMIT_BYTES = READ_LIMIT_CHARS * 4 + 4;

// Paths to and from the model's text are UTF-8 on every system: string() and a path made from
// a std::string would go through the ANSI code page on Windows and garble a Turkish name.
std::string path_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return repair_utf8(std::string(text.begin(), text.end()));
}
fs::path path_of_text(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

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

#if defined(_WIN32)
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

#endif

#if !defined(_WIN32)
// ----- opening beneath the application folder -------------------------------------------------
// Design note: the path is checked when resolved, but a folder on it can be swapped for a link
// to another place before the file is opened by name (15 of 400 writes landed outside with a
// folder flipping between a real one and a link). So the file is opened relative to the
// application folder, every part without following a symbolic link (openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it, else part by part with
// O_NOFOLLOW), and what was opened is checked on its descriptor. A part that has become a link
// since the check makes the open fail: the call is refused.

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool refused_by_links(int error) { return error == ELOOP || error == EXDEV || error == EMLINK; }

Descriptor open_root(const fs::path& root) {
  Descriptor fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok()) throw_io_error(errno, root);
  return fd;
}

// The folder `relative` (parts without "." or "..") below the open folder `root`, made where
// missing when `create`, never through a link. -1 with errno on failure.
Descriptor folder_beneath(int root, const fs::path& relative, bool create) {
  Descriptor folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    if (!folder.ok()) break;
    int next = ::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(folder.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return Descriptor();
      next = ::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0 && errno == ENOTDIR) {
      // A link where a folder was checked: refused like any link on the way.
      struct stat part_status {};
      if (::fstatat(folder.get(), part.c_str(), &part_status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(part_status.st_mode))
        errno = ELOOP;
    }
    folder = Descriptor(next);
  }
  return folder;
}

// Opens `relative` below the open folder `root` without following any link. -1 with errno.
Descriptor open_beneath(int root, const fs::path& relative, int flags) {
#if defined(SYS_openat2) && __has_include(<linux/openat2.h>)
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const fs::path name = relative.empty() ? fs::path(".") : relative;
  const long fd = ::syscall(SYS_openat2, root, name.c_str(), &how, sizeof how);
  if (fd >= 0) return Descriptor(static_cast<int>(fd));
  if (errno != ENOSYS && errno != EPERM) return Descriptor();  // else: a kernel or filter without it
#endif
  if (relative.empty()) return Descriptor(::openat(root, ".", flags | O_CLOEXEC));
  Descriptor folder = folder_beneath(root, relative.parent_path(), false);
  if (!folder.ok()) return folder;
  return Descriptor(::openat(folder.get(), relative.filename().c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
}

std::string read_descriptor(int fd, const fs::path& path, std::size_t limit) {
  std::string bytes;
  char buffer[65536];
  while (limit == 0 || bytes.size() < limit) {
    std::size_t want = sizeof buffer;
    if (limit != 0) want = std::min(want, limit - bytes.size());
    const ssize_t got = ::read(fd, buffer, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw_io_error(errno, path);
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

std::atomic<unsigned long> temporary_counter{0};

// Replaces `name` in the open folder by a file holding `text`: a temporary file beside it,
// flushed, then renamed over it. An existing file's permission bits and owner are kept.
void replace_in_folder(int folder, const std::string& name, std::string_view text, const struct stat* existing,
                       const fs::path& shown) {
  const std::string temporary =
      "." + name + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(temporary_counter.fetch_add(1));
  const mode_t mode = existing ? (existing->st_mode & 07777) : 0666;
  Descriptor out(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out.ok()) throw_io_error(errno, shown);
  auto abandon = [&](int error) {
    out = Descriptor();
    ::unlinkat(folder, temporary.c_str(), 0);
    throw_io_error(error, shown);
  };
  if (existing) {
    if (::fchmod(out.get(), mode) != 0) abandon(errno);
    // Another owner's file (as root) stays theirs; without the right to, it becomes ours.
    [[maybe_unused]] const int owner_kept = ::fchown(out.get(), existing->st_uid, existing->st_gid);
  }
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(out.get(), data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) abandon(errno);
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::fsync(out.get()) != 0) abandon(errno);
  if (::close(out.release()) != 0) {
    const int error = errno;
    ::unlinkat(folder, temporary.c_str(), 0);
    throw_io_error(error, shown);
  }
  if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(folder, temporary.c_str(), 0);
    throw_io_error(error, shown);
  }
}
#endif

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

#if !defined(_WIN32)
// edit_file on its checked target: the parent folders made and the file opened beneath the
// application folder without following a link, a file with other names (hard links) left
// alone, the new content written to a temporary file and renamed over the old one.
ToolResult edit_beneath(const fs::path& target, const std::string& content, const std::string& mode,
                        const std::string& anchor) {
  const fs::path root = project_root();
  const fs::path relative = target.lexically_relative(root);
  const std::string shown = path_text(target);
  if (relative.empty() || relative == ".") throw_io_error(EISDIR, target);
  const Descriptor root_fd = open_root(root);
  const Descriptor folder = folder_beneath(root_fd.get(), relative.parent_path(), true);
  if (!folder.ok()) {
    const int error = errno;
    if (refused_by_links(error)) return ToolResult::refused("Yetkisiz dosya yolu.");
    throw_io_error(error, target);
  }
  const std::string name = relative.filename().string();

  struct stat existing {};
  bool exists = false;
  std::string old_text;
  {
    const Descriptor file(
        ::openat(folder.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!file.ok() && errno != ENOENT) {
      const int error = errno;
      if (refused_by_links(error)) return ToolResult::refused("Yetkisiz dosya yolu.");
      throw_io_error(error, target);
    }
    if (file.ok()) {
      if (::fstat(file.get(), &existing) != 0) throw_io_error(errno, target);
      if (S_ISDIR(existing.st_mode)) throw_io_error(EISDIR, target);
      // A FIFO or a device would block the session loop or swallow the text.
      if (!S_ISREG(existing.st_mode)) return ToolResult::failed("Belirtilen yol bir dosya değil.");
      // Writing would change every other name of the file too, wherever it lies.
      if (existing.st_nlink > 1) {
        if (StoreFileGuard().is_store_inode(existing.st_dev, existing.st_ino))
          return ToolResult::refused("Yetkisiz dosya yolu.");
        return ToolResult::refused("Bu dosyanın başka adları (sabit bağlantı) var; değiştirilmedi: " + shown);
      }
      exists = true;
      if (mode != "replace") old_text = repair_utf8(read_descriptor(file.get(), target, 0));
    }
  }

  std::string text;
  std::string answer;
  if (mode == "replace") {
    text = content;
    answer = "Dosya yazıldı: " + shown;
  } else if (mode == "append") {
    text = old_text + content;
    answer = "Dosyaya eklendi: " + shown;
  } else if (mode == "prepend") {
    text = content + old_text;
    answer = "Dosyaya ekleme yapıldı: " + shown;
  } else if (mode == "insert_after" || mode == "insert_before") {
    if (anchor.empty()) return ToolResult::failed("Anchor metni belirtilmeli.");
    const std::size_t at = old_text.find(anchor);
    if (at == std::string::npos) return ToolResult::failed("Anchor metni bulunamadı.");
    text = old_text;
    text.replace(at, anchor.size(), mode == "insert_after" ? anchor + content : content + anchor);
    answer = "Dosya düzenlendi: " + shown;
  } else {
    return ToolResult::failed("Bilinmeyen edit mode: " + mode);
  }
  replace_in_folder(folder.get(), name, text, exists ? &existing : nullptr, target);
  return ToolResult::done(std::move(answer));
}
#endif

}  // namespace

std::optional<fs::path> resolve_project_path(std::string_view path) {
  // The system would read a path only up to a NUL, so the checked path would not be the one used.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  const fs::path root = project_root();
  fs::path candidate = path_of_text(path);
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
#if defined(_WIN32)
  if (!fs::exists(*target)) return ToolResult::failed("Dosya bulunamadı: " + path_text(*target));
  if (!fs::is_regular_file(*target)) return ToolResult::failed("Belirtilen yol bir dosya değil.");
  const std::string text = repair_utf8(read_bytes(*target, READ_LIMIT_BYTES));
#else
  const fs::path root = project_root();
  const Descriptor root_fd = open_root(root);
  const Descriptor file =
      open_beneath(root_fd.get(), target->lexically_relative(root), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!file.ok()) {
    const int error = errno;
    if (refused_by_links(error)) return ToolResult::refused("Yetkisiz dosya yolu.");
    if (error == ENOENT || error == ENOTDIR) return ToolResult::failed("Dosya bulunamadı: " + path_text(*target));
    throw_io_error(error, *target);
  }
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) throw_io_error(errno, *target);
  if (!S_ISREG(opened.st_mode)) return ToolResult::failed("Belirtilen yol bir dosya değil.");
  // Another name for a store's file, made whenever: what was opened is checked, not the name.
  if (opened.st_nlink > 1 && StoreFileGuard().is_store_inode(opened.st_dev, opened.st_ino)) {
    return ToolResult::refused("Yetkisiz dosya yolu.");
  }
  const std::string text = repair_utf8(read_descriptor(file.get(), *target, READ_LIMIT_BYTES));
#endif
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
#if !defined(_WIN32)
  return edit_beneath(*target, content, mode, anchor);
#else
  fs::create_directories(target->parent_path());
  const std::string shown = path_text(*target);
  // A FIFO or a device would block the session loop or swallow the text.
  std::error_code status_error;
  const fs::file_status status = fs::status(*target, status_error);
  if (fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status)) {
    return ToolResult::failed("Belirtilen yol bir dosya değil.");
  }

  if (mode == "replace") {
    write_file_atomically(*target, content);
    return ToolResult::done("Dosya yazıldı: " + shown);
  }
  if (mode == "append") {
    write_file_atomically(*target, read_text_or_empty(*target) + content);
    return ToolResult::done("Dosyaya eklendi: " + shown);
  }
  if (mode == "prepend") {
    const std::string old_text = read_text_or_empty(*target);
    write_file_atomically(*target, content + old_text);
    return ToolResult::done("Dosyaya ekleme yapıldı: " + shown);
  }
  if (mode == "insert_after" || mode == "insert_before") {
    if (anchor.empty()) return ToolResult::failed("Anchor metni belirtilmeli.");
    std::string text = read_text_or_empty(*target);
    const std::size_t at = text.find(anchor);
    if (at == std::string::npos) return ToolResult::failed("Anchor metni bulunamadı.");
    const std::string replacement = mode == "insert_after" ? anchor + content : content + anchor;
    text.replace(at, anchor.size(), replacement);
    write_file_atomically(*target, text);
    return ToolResult::done("Dosya düzenlendi: " + shown);
  }
  return ToolResult::failed("Bilinmeyen edit mode: " + mode);
#endif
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
