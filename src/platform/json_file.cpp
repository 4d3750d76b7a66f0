#include "platform/json_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/text.h"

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

// Design note: nlohmann's ordered_json looks every key up linearly while it parses, which makes
// reading an object of n members cost n² comparisons (a memory file of 10,000 conversation
// records took over 100 ms). This builder appends members in file order without the lookup and
// settles duplicate names once per object afterwards, the way other JSON readers do: the last
// value wins, in the place where the name first appeared.
class OrderedBuilder {
 public:
  using number_integer_t = ordered_json::number_integer_t;
  using number_unsigned_t = ordered_json::number_unsigned_t;
  using number_float_t = ordered_json::number_float_t;
  using string_t = ordered_json::string_t;
  using binary_t = ordered_json::binary_t;

  bool null() { return place(nullptr) != nullptr; }
  bool boolean(bool value) { return place(value) != nullptr; }
  bool number_integer(number_integer_t value) { return place(value) != nullptr; }
  bool number_unsigned(number_unsigned_t value) { return place(value) != nullptr; }
  bool number_float(number_float_t value, const string_t&) { return place(value) != nullptr; }
  bool string(string_t& value) { return place(std::move(value)) != nullptr; }
  bool binary(binary_t& value) { return place(ordered_json::binary(std::move(value))) != nullptr; }
  bool start_object(std::size_t) {
    open_.push_back(place(ordered_json::object()));
    return true;
  }
  bool key(string_t& name) {
    pending_key_ = std::move(name);
    return true;
  }
  bool end_object() {
    settle_duplicates(open_.back()->get_ref<ordered_json::object_t&>());
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    open_.push_back(place(ordered_json::array()));
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  ordered_json& result() { return root_; }

 private:
  using Members = std::vector<std::pair<const std::string, ordered_json>>;

  // Adds the value to the innermost open container (or makes it the root) and returns where it
  // lives. Only the innermost container grows, so the pointers to the outer ones stay valid.
  ordered_json* place(ordered_json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    ordered_json& parent = *open_.back();
    if (parent.is_array()) {
      auto& items = parent.get_ref<ordered_json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    Members& members = parent.get_ref<ordered_json::object_t&>();
    members.emplace_back(std::move(pending_key_), std::move(value));
    return &members.back().second;
  }

  static void settle_duplicates(ordered_json::object_t& object) {
    Members& members = object;
    if (members.size() < 2) return;
    bool duplicate = false;
    if (members.size() <= 8) {
      for (size_t i = 1; i < members.size() && !duplicate; ++i) {
        for (size_t j = 0; j < i && !duplicate; ++j) duplicate = members[i].first == members[j].first;
      }
    } else {
      std::unordered_set<std::string_view> seen;
      seen.reserve(members.size());
      for (const auto& member : members) {
        if (!seen.insert(member.first).second) {
          duplicate = true;
          break;
        }
      }
    }
    if (!duplicate) return;
    ordered_json::object_t settled;
    for (auto& member : members) settled[member.first] = std::move(member.second);
    object = std::move(settled);
  }

  ordered_json root_;
  std::vector<ordered_json*> open_;
  string_t pending_key_;
};

}  // namespace

std::optional<ordered_json> read_json_file(const fs::path& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    OrderedBuilder builder;
    if (!ordered_json::sax_parse(content, &builder)) return std::nullopt;
    return std::move(builder.result());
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
void write_file_atomically(const fs::path& link_or_path, std::string_view content, bool owner_only) {
  std::error_code ec;
  // A configuration kept elsewhere and linked here stays linked: its target is replaced.
  fs::path path = link_or_path;
  if (fs::is_symlink(link_or_path, ec)) {
    fs::path target = fs::canonical(link_or_path, ec);
    if (!ec && fs::is_regular_file(target, ec)) path = target;
  }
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
  // MoveFileEx with MOVEFILE_REPLACE_EXISTING. A reader that has the file open without
  // FILE_SHARE_DELETE makes it fail for a moment; the replacement is tried again briefly.
  for (int attempt = 0; attempt < 20; ++attempt) {
    fs::rename(temp, path, ec);
    if (!ec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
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

std::optional<fs::path> keep_unreadable_copy(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  {
    // A file that cannot even be opened is not taken for an empty one: the copy below fails.
    std::ifstream in(path, std::ios::binary);
    std::string content;
    if (in) content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.is_open() && !in.bad() && content.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  }

  std::string stamp = iso_timestamp_now();
  for (char& c : stamp) {
    if (c == ':') c = '-';  // not allowed in Windows file names
  }
  fs::path copy = path;
  copy.replace_filename(path.filename().string() + ".unreadable-" + stamp);
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    throw std::runtime_error(path.string() + " cannot be read and cannot be kept aside (" + ec.message() +
                             "); nothing was written");
  }
  return copy;
}

}  // namespace ostrel
