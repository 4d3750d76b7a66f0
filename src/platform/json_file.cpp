#include "platform/json_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <istream>
#include <streambuf>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/text.h"

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <csignal>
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

#if defined(_WIN32)
// A full disk is told as the other systems tell it (callers recognise ENOSPC); any other error
// by the system's own text.
[[noreturn]] void fail_windows(const fs::path& path, const std::string& what, DWORD error) {
  if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) fail(path, what, ENOSPC);
  fail(path, what + ": " + std::system_category().message(static_cast<int>(error)), 0);
}
#endif

fs::path temp_path_for(const fs::path& path) {
#if defined(_WIN32)
  long pid = _getpid();
#else
  long pid = static_cast<long>(getpid());
#endif
  std::string name =
      "." + path.filename().string() + ".tmp." + std::to_string(pid) + "." + std::to_string(temp_counter.fetch_add(1));
  return path.parent_path() / name;
}

// ----- numbers kept as written ---------------------------------------------------------------
// Design note: nlohmann keeps a number as int64, uint64 or double; a 30-digit integer would be
// written back as 1.2345678901234568e+29. A number whose double is not exactly the written
// decimal value is therefore kept as its text, in a binary value with a subtype of its own
// (JSON text never yields binary values, so nothing read can be taken for one), and
// dump_json writes that text back. Numbers a double holds exactly stay ordinary numbers, even
// when written differently (1.50, 1e3): the value is the same.
constexpr std::uint64_t RAW_NUMBER_SUBTYPE = 0x4e;  // 'N'

// The decimal value of a JSON number text as sign, significant digits and exponent
// ("-1.50e2" -> "-15e1"); nothing for a text that is not a finite JSON number.
std::optional<std::string> canonical_decimal(std::string_view text) {
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && text[at] == '-') {
    negative = true;
    ++at;
  }
  std::string digits;
  long long exponent = 0;
  bool any_digit = false;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    digits.push_back(text[at++]);
    any_digit = true;
  }
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      digits.push_back(text[at++]);
      --exponent;
      any_digit = true;
    }
  }
  if (!any_digit) return std::nullopt;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    bool exponent_negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) exponent_negative = text[at++] == '-';
    long long written = 0;
    std::size_t exponent_digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (++exponent_digits > 9) return std::nullopt;  // far beyond any double
      written = written * 10 + (text[at++] - '0');
    }
    if (exponent_digits == 0) return std::nullopt;
    exponent += exponent_negative ? -written : written;
  }
  if (at != text.size()) return std::nullopt;
  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return std::string("0");
  digits.erase(0, first);
  while (digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  return std::string(negative ? "-" : "") + digits + "e" + std::to_string(exponent);
}

bool holds_exactly(const std::string& text, double value) {
  std::optional<std::string> written = canonical_decimal(text);
  return written && written == canonical_decimal(ordered_json(value).dump());
}

ordered_json raw_number(const std::string& text) {
  return ordered_json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), RAW_NUMBER_SUBTYPE);
}

bool contains_raw_number(const ordered_json& value) {
  if (value.is_binary()) return raw_number_text(value).has_value();
  if (value.is_object() || value.is_array()) {
    for (const auto& item : value) {
      if (contains_raw_number(item)) return true;
    }
  }
  return false;
}

std::string scalar_text(const ordered_json& value) {
  if (std::optional<std::string> raw = raw_number_text(value)) return *raw;
  return value.dump(-1, ' ', /*ensure_ascii=*/false, ordered_json::error_handler_t::replace);
}

// Writes the document in exactly the layout of nlohmann's dump, raw numbers as their text.
void write_value(std::string& out, const ordered_json& value, int indent, int level) {
  const bool pretty = indent >= 0;
  auto line_start = [&](int depth) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(depth), ' ');
  };
  if (value.is_object() && !value.empty()) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out.push_back(',');
      first = false;
      if (pretty) line_start(level + 1);
      out += scalar_text(ordered_json(key));
      out += pretty ? ": " : ":";
      write_value(out, member, indent, level + 1);
    }
    if (pretty) line_start(level);
    out.push_back('}');
  } else if (value.is_array() && !value.empty()) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : value) {
      if (!first) out.push_back(',');
      first = false;
      if (pretty) line_start(level + 1);
      write_value(out, item, indent, level + 1);
    }
    if (pretty) line_start(level);
    out.push_back(']');
  } else {
    out += scalar_text(value);
  }
}

// The whole content of a regular file of at most MAX_JSON_FILE_BYTES; nothing for anything else.
// Design note: the file is opened without blocking (a FIFO would wait for a writer for ever)
// and its type is checked on the open descriptor, after any symbolic link was followed, so a
// link to /dev/zero is refused rather than read until memory runs out.
std::optional<std::string> read_bounded_file(const fs::path& path) {
#if defined(_WIN32)
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    content.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (content.size() > MAX_JSON_FILE_BYTES) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return content;
#else
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uintmax_t>(info.st_size) > MAX_JSON_FILE_BYTES) {
    ::close(fd);
    return std::nullopt;
  }
  std::string content;
  content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
    if (content.size() > MAX_JSON_FILE_BYTES) {  // grew while being read
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return content;
#endif
}

[[noreturn]] void fail_to_keep(const fs::path& path, int error_number, const std::string& detail) {
  std::string reason = detail;
#if defined(ENOSPC)
  if (error_number == ENOSPC) reason = "the disk is full (" + detail + ")";
#endif
#if defined(EDQUOT)
  if (error_number == EDQUOT) reason = "the disk quota is full (" + detail + ")";
#endif
  throw std::runtime_error(path.string() + " cannot be read and cannot be kept aside (" + reason +
                           "); nothing was written");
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

  using MemberSink = std::function<bool(std::string&& key, ordered_json&& value)>;

  OrderedBuilder() = default;
  // Streaming: the members of the top-level member `streamed` go to `sink` one by one.
  OrderedBuilder(std::string streamed, const MemberSink& sink) : streamed_name_(std::move(streamed)), sink_(&sink) {}

  bool null() { return place(nullptr) != nullptr; }
  bool boolean(bool value) { return place(value) != nullptr; }
  bool number_integer(number_integer_t value) { return place(value) != nullptr; }
  bool number_unsigned(number_unsigned_t value) { return place(value) != nullptr; }
  bool number_float(number_float_t value, const string_t& text) {
    if (holds_exactly(text, value)) return place(value) != nullptr;
    return place(raw_number(text)) != nullptr;
  }
  bool string(string_t& value) {
    if (!count_kept(value.size())) return false;
    return place(std::move(value)) != nullptr;
  }
  bool binary(binary_t& value) { return place(ordered_json::binary(std::move(value))) != nullptr; }
  bool start_object(std::size_t) {
    if (open_.size() >= MAX_JSON_DEPTH) return false;
    const bool streamed = sink_ && open_.size() == 1 && open_.front()->is_object() && pending_key_ == streamed_name_;
    ordered_json* object = place(ordered_json::object());
    if (!object) return false;
    open_.push_back(object);
    if (streamed) streamed_ = object;
    return true;
  }
  bool key(string_t& name) {
    if (!count_kept(name.size())) return false;
    pending_key_ = std::move(name);
    return true;
  }
  bool end_object() {
    settle_duplicates(open_.back()->get_ref<ordered_json::object_t&>());
    return close();
  }
  bool start_array(std::size_t) {
    if (open_.size() >= MAX_JSON_DEPTH) return false;
    ordered_json* array = place(ordered_json::array());
    if (!array) return false;
    open_.push_back(array);
    return true;
  }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  ordered_json& result() { return root_; }

 private:
  using Members = std::vector<std::pair<const std::string, ordered_json>>;

  // Adds the value to the innermost open container (or makes it the root) and returns where it
  // lives. Only the innermost container grows, so the pointers to the outer ones stay valid.
  ordered_json* place(ordered_json value) {
    if (!count_kept(1)) return nullptr;
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    ordered_json& parent = *open_.back();
    if (&parent == streamed_ && !value.is_object() && !value.is_array()) {
      // A complete member of the streamed object: handed over, not kept.
      if (!(*sink_)(std::move(pending_key_), std::move(value))) return nullptr;
      pending_key_.clear();
      member_bytes_ = 0;
      return &scratch_;
    }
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

  // Ends the innermost container; one that completes a member of the streamed object is handed
  // over and removed from it.
  bool close() {
    ordered_json* closed = open_.back();
    open_.pop_back();
    if (closed == streamed_) {
      streamed_ = nullptr;
      return true;
    }
    if (streamed_ && !open_.empty() && open_.back() == streamed_) {
      Members& members = streamed_->get_ref<ordered_json::object_t&>();
      std::string name = members.back().first;
      ordered_json value = std::move(members.back().second);
      members.pop_back();
      member_bytes_ = 0;
      return (*sink_)(std::move(name), std::move(value));
    }
    return true;
  }

  // While streaming, what is kept outside the streamed object is bounded like a stored file.
  // One streamed member is bounded the same way.
  bool count_kept(std::size_t bytes) {
    if (!sink_) return true;
    std::size_t& counter = streamed_ && open_.size() >= 2 && open_[1] == streamed_ ? member_bytes_ : kept_bytes_;
    counter += bytes;
    return counter <= MAX_JSON_FILE_BYTES;
  }

  ordered_json root_;
  std::vector<ordered_json*> open_;
  string_t pending_key_;
  std::string streamed_name_;
  const MemberSink* sink_ = nullptr;
  ordered_json* streamed_ = nullptr;  // the streamed object while it is open
  ordered_json scratch_;
  std::size_t kept_bytes_ = 0;
  std::size_t member_bytes_ = 0;
};

#if !defined(_WIN32)
// Reads a descriptor through a buffer, for parsing a file of any size as a stream.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) {}

 protected:
  int_type underflow() override {
    ssize_t got;
    do {
      got = ::read(fd_, buffer_, sizeof buffer_);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + got);
    return traits_type::to_int_type(buffer_[0]);
  }

 private:
  int fd_;
  char buffer_[1 << 16];
};
#endif

}  // namespace

std::optional<ordered_json> parse_json_text(std::string_view text) {
  try {
    OrderedBuilder builder;
    if (!ordered_json::sax_parse(text, &builder)) return std::nullopt;
    return std::move(builder.result());
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<ordered_json> read_json_file(const fs::path& path) {
  std::optional<std::string> content = read_bounded_file(path);
  if (!content) return std::nullopt;
  return parse_json_text(*content);
}

std::optional<ordered_json> stream_json_file(
    const fs::path& path, const std::string& streamed,
    const std::function<bool(std::string&& key, ordered_json&& value)>& on_member) {
  try {
    OrderedBuilder builder(streamed, on_member);
#if defined(_WIN32)
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    if (!ordered_json::sax_parse(in, &builder)) return std::nullopt;
#else
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct FdCloser {
      int fd;
      ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    DescriptorBuffer buffer(fd);
    std::istream in(&buffer);
    if (!ordered_json::sax_parse(in, &builder)) return std::nullopt;
#endif
    return std::move(builder.result());
  } catch (...) {
    return std::nullopt;
  }
}

std::size_t remove_abandoned_temporaries(const fs::path& path) {
  const std::string prefix = "." + path.filename().string() + ".tmp.";
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    // ".<name>.tmp.<pid>.<n>": the writer's process id, then its counter.
    const std::string rest = name.substr(prefix.size());
    const std::size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string::npos || rest.find_first_not_of("0123456789.") != std::string::npos) continue;
    long pid = 0;
    try {
      pid = std::stol(rest.substr(0, dot));
    } catch (...) {
      continue;
    }
#if defined(_WIN32)
    if (pid == static_cast<long>(_getpid())) continue;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process) {
      const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
      CloseHandle(process);
      if (running) continue;
    } else if (GetLastError() != ERROR_INVALID_PARAMETER) {
      continue;  // not ours to judge
    }
#else
    if (pid <= 0 || pid == static_cast<long>(getpid())) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // its writer still runs
#endif
    std::error_code remove_ec;
    if (fs::remove(it->path(), remove_ec) && !remove_ec) ++removed;
  }
  return removed;
}

std::optional<std::string> raw_number_text(const ordered_json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != RAW_NUMBER_SUBTYPE) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

std::string dump_json(const ordered_json& document, int indent) {
  if (contains_raw_number(document)) {
    std::string out;
    write_value(out, document, indent, 0);
    return out;
  }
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
    HANDLE out = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) fail_windows(path, "cannot create temporary file", GetLastError());
    auto abandon = [&](const char* what) {
      const DWORD error = GetLastError();
      CloseHandle(out);
      std::error_code ignored;
      fs::remove(temp, ignored);
      fail_windows(path, what, error);
    };
    for (std::size_t done = 0; done < content.size();) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
      DWORD written = 0;
      if (!WriteFile(out, content.data() + done, chunk, &written, nullptr) || written == 0) abandon("write failed");
      done += written;
    }
    // On the disk before the rename makes it the file: a power cut right after must not leave a
    // stored file that is empty or partly written where the old one was.
    if (!FlushFileBuffers(out)) abandon("cannot flush to disk");
    CloseHandle(out);
  }
  (void)owner_only;  // the user's profile folder is private on Windows already
  // A reader that has the file open without FILE_SHARE_DELETE makes the replacement fail for a
  // moment; it is tried again briefly. Write-through: done when the rename is on the disk.
  DWORD move_error = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      move_error = 0;
      break;
    }
    move_error = GetLastError();
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (move_error != 0) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    fail_windows(path, "cannot replace the file", move_error);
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
  // A file that cannot be opened is not taken for an empty one: the copy below fails.
  // A file above the size cap is no blank one either.
  if (std::optional<std::string> content = read_bounded_file(path);
      content && content->find_first_not_of(" \t\r\n") == std::string::npos) {
    return std::nullopt;
  }

  std::string stamp = iso_timestamp_now();
  for (char& c : stamp) {
    if (c == ':') c = '-';  // not allowed in Windows file names
  }
  fs::path copy = path;
  copy.replace_filename(path.filename().string() + ".unreadable-" + stamp);
#if defined(_WIN32)
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(copy, ignored);
    fail_to_keep(path, ec == std::errc::no_space_on_device ? ENOSPC : 0, ec.message());
  }
#else
  int source = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (source < 0) fail_to_keep(path, errno, std::strerror(errno));
  struct stat info {};
  if (::fstat(source, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(source);
    fail_to_keep(path, 0, "not a regular file");
  }
  // The copy keeps the original's permission bits from its creation on (a secrets file stays
  // private).
  int target = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, info.st_mode & 0777);
  if (target < 0) {
    int error_number = errno;
    ::close(source);
    fail_to_keep(path, error_number, std::strerror(error_number));
  }
  auto abandon = [&](int error_number) {
    ::close(source);
    ::close(target);
    ::unlink(copy.c_str());
    fail_to_keep(path, error_number, std::strerror(error_number));
  };
  if (::fchmod(target, info.st_mode & 0777) != 0) abandon(errno);
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(source, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) abandon(errno);
    if (got == 0) break;
    const char* data = buffer;
    std::size_t left = static_cast<std::size_t>(got);
    while (left > 0) {
      ssize_t written = ::write(target, data, left);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) abandon(errno);
      data += written;
      left -= static_cast<std::size_t>(written);
    }
  }
  if (::fsync(target) != 0) abandon(errno);
  ::close(source);
  if (::close(target) != 0) {
    int error_number = errno;
    ::unlink(copy.c_str());
    fail_to_keep(path, error_number, std::strerror(error_number));
  }
#endif
  return copy;
}

}  // namespace ostrel
