#include "platform/json_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace ostrel {

namespace {

std::atomic<unsigned long> temp_counter{0};

[[noreturn]] void fail(const fs::path& path, const std::string& what, int error_number) {
  std::string message = "cannot write " + path.string() + ": " + what;
  if (error_number != 0) message += ": " + std::string(std::strerror(error_number));
  throw std::runtime_error(message);
}

fs::path temp_path_for(const fs::path& path) {
#if defined(_WIN32)
  long pid = _getpid();
#else
  long pid = static_cast<long>(getpid());
#endif
  std::string name = "." + path.filename().string() + ".tmp." + std::to_string(pid) + "." +
                     std::to_string(temp_counter.fetch_add(1));
  return path.parent_path() / name;
}

}  // namespace

std::optional<ordered_json> read_json_file(const fs::path& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    ordered_json document = ordered_json::parse(content, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) return std::nullopt;
    return document;
  } catch (...) {
    return std::nullopt;
  }
}

std::string dump_json(const ordered_json& document, int indent) {
  // Invalid UTF-8 inside a text becomes U+FFFD rather than failing the whole write.
  return document.dump(indent, ' ', /*ensure_ascii=*/false, ordered_json::error_handler_t::replace);
}

void write_json_file(const fs::path& path, const ordered_json& document, int indent) {
  write_file_atomically(path, dump_json(document, indent));
}

// Design note: the file is never rewritten in place. The content goes to a temporary file in
// the same folder (same file system, so the rename is atomic), is flushed to the disk, and then
// replaces the old file in one rename. A reader sees the old or the new file, never a torn one,
// and a failure at any step (full disk, read-only folder) leaves the old file as it was.
void write_file_atomically(const fs::path& path, std::string_view content, bool owner_only) {
  std::error_code ec;
  fs::path parent = path.parent_path();
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) fail(path, "cannot create folder " + parent.string() + ": " + ec.message(), 0);
  }
  fs::path temp = temp_path_for(path);

#if defined(_WIN32)
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) fail(path, "cannot create temporary file", errno);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    if (!out) {
      out.close();
      fs::remove(temp, ec);
      fail(path, "write failed", errno);
    }
  }
  (void)owner_only;  // the user's profile folder is private on Windows already
  fs::rename(temp, path, ec);  // MoveFileEx with MOVEFILE_REPLACE_EXISTING
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    fail(path, "cannot replace the file: " + ec.message(), 0);
  }
#else
  mode_t mode = owner_only ? 0600 : 0666;
  struct stat existing {};
  bool keep_mode = !owner_only && ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) fail(path, "cannot create temporary file", errno);
  auto abandon = [&](const std::string& what, int error_number) {
    ::close(fd);
    ::unlink(temp.c_str());
    fail(path, what, error_number);
  };
  if (keep_mode && ::fchmod(fd, existing.st_mode & 07777) != 0) abandon("cannot set permissions", errno);
  if (owner_only && ::fchmod(fd, 0600) != 0) abandon("cannot set permissions", errno);

  const char* data = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      abandon("write failed", errno);
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  if (::fsync(fd) != 0) abandon("cannot flush to disk", errno);
  if (::close(fd) != 0) {
    int error_number = errno;
    ::unlink(temp.c_str());
    fail(path, "write failed", error_number);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int error_number = errno;
    ::unlink(temp.c_str());
    fail(path, "cannot replace the file", error_number);
  }
  // Make the rename itself durable; a failure here does not undo a completed replacement.
  int dir_fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
#endif
}

}  // namespace ostrel
