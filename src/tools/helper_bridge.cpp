/*
 * Runs one request through an external helper process and hands back its reply text. run_helper
 * lets the road get the helper ready, creates private temporary files, passes their paths as
 * arguments and works through the road's command lines until one leaves a reply. One road compiles
 * an application bundle when it is out of date, the other only checks that a finished executable
 * is there. Exceptions from creating and writing files are caught on the way and become failed
 * outcomes carrying message text.
 */
#include "tools/helper_bridge.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "platform/process.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace ostrel {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Creates a new, empty file readable by the owner alone, with a name no other call can have
// chosen (exclusive creation; a clash draws a new name). Throws std::system_error on failure.
fs::path create_private_file(const fs::path& folder, const std::string& prefix, const std::string& suffix) {
  // One generator per thread, so overlapping calls need no lock. Randomness only makes clashes
  // rare; uniqueness comes from the exclusive creation below.
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  int last_error = EEXIST;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string unique;
    // sizeof counts the terminating null, so subtracting 1 leaves the 36 letters and digits.
    // Without it a name could contain a null byte and be cut short there.
    for (int i = 0; i < 12; ++i) unique += LETTERS[random() % (sizeof LETTERS - 1)];
    const fs::path path = folder / (prefix + unique + suffix);
#if defined(_WIN32)
    int fd = -1;
    // This call returns the error code itself, with 0 for success, so errno is not consulted on
    // this branch.
    last_error =
        _wsopen_s(&fd, path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (last_error == 0) {
      _close(fd);
      return path;
    }
#else
    // O_EXCL makes the call fail with EEXIST when the name is taken, and O_CLOEXEC keeps the
    // descriptor out of a child process another thread may start at this moment.
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    last_error = errno;
#endif
    // Only a name clash is worth another draw; a missing folder or denied access would fail the
    // same way again. After 100 clashes the code is still EEXIST, and that is what gets thrown.
    if (last_error != EEXIST) break;
  }
  throw std::system_error(last_error, std::generic_category(), (folder / (prefix + "*" + suffix)).string());
}

// Removes the request's temporary files when the request ends, however it ends.
class TemporaryFiles {
 public:
  TemporaryFiles() = default;
  TemporaryFiles(const TemporaryFiles&) = delete;
  TemporaryFiles& operator=(const TemporaryFiles&) = delete;
  ~TemporaryFiles() {
    for (const fs::path& path : paths_) {
      // The error_code overload reports failures without throwing, which a destructor must not do.
      // A file that is already gone is no error.
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  }
  // The reference points into the vector and is invalidated when a later add reallocates it.
  // run_helper therefore copies the output path and uses the payload path before adding anything
  // else.
  const fs::path& add(fs::path path) { return paths_.emplace_back(std::move(path)); }

 private:
  std::vector<fs::path> paths_;
};

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so a write error such as a full disk may show only now; the stream
  // is tested after this, not before.
  out.close();
  // errno can still be 0 when a stream fails, so EIO stands in and the exception does not carry a
  // code meaning success.
  if (!out) throw std::system_error(errno ? errno : EIO, std::generic_category(), path.string());
}

// The reply the helper left in its output file, trimmed; a file that cannot be read counts as
// empty. Nothing when the file is bigger than a reply may be.
std::optional<std::string> read_reply_file(const fs::path& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return std::string();
  if (size > MAX_HELPER_REPLY_BYTES) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  // The file can shrink between the size query and the read. Cutting to the bytes really read
  // keeps null padding out of the reply.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return trim(text);
}

// Text of whitespace alone counts as empty. With a = "\n" and b = "no access\n" the result is "no
// access"; with both blank it is the fixed message.
std::string first_non_empty(const std::string& a, const std::string& b, const std::string& otherwise) {
  std::string text = trim(a);
  if (text.empty()) text = trim(b);
  return text.empty() ? otherwise : text;
}

}  // namespace

HelperBridge::HelperBridge(HelperIdentity identity, std::shared_ptr<HelperRoad> road, fs::path temp_folder)
    : identity_(std::move(identity)), road_(std::move(road)), temp_folder_(std::move(temp_folder)) {}

HelperOutcome HelperBridge::ensure_helper_binary() const { return road_->prepare(); }

HelperOutcome HelperBridge::run_helper(std::string_view mode, const std::optional<ordered_json>& payload,
                                       std::chrono::milliseconds timeout) const {
  HelperOutcome ready = road_->prepare();
  if (!ready.ok) return ready;

  const std::string& too_big = identity_.reply_too_big;
  // Declared outside the try block so the files outlive it: the helper reads and writes them
  // during the launches below, and each return path then removes them.
  TemporaryFiles temporary;
  std::vector<std::string> args{std::string(mode)};
  fs::path output;
  try {
    std::error_code ec;
    const fs::path folder = temp_folder_.empty() ? fs::temp_directory_path(ec) : temp_folder_;
    if (ec) throw std::system_error(ec, "temporary folder");
    // The file exists and is empty before the helper starts, so a helper that writes nothing is
    // seen as having left no reply.
    output = temporary.add(create_private_file(folder, identity_.output_prefix, ".json"));
    if (payload) {
      const fs::path& payload_path = temporary.add(create_private_file(folder, identity_.payload_prefix, ".json"));
      // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
      // throw. The indent of -1 gives compact JSON on one line.
      write_file(payload_path, payload->dump(-1, ' ', false, ordered_json::error_handler_t::replace));
      args.push_back(payload_path.string());
    }
    // The output path is the last argument, giving "mode payload output" with a payload and "mode
    // output" without one.
    args.push_back(output.string());
  } catch (const std::exception& error) {
    return {false, identity_.run_error_prefix + error.what()};
  }

  const std::vector<std::vector<std::string>> launches = road_->launch_commands(args);
  for (std::size_t index = 0; index < launches.size(); ++index) {
    ProcessOptions options;
    // Each launch gets the full time-out, so two launches of 20 seconds can block the caller for
    // nearly 40, on top of any build.
    options.timeout = timeout;
    options.output_limit = MAX_HELPER_REPLY_BYTES + 1;  // kept whole up to one byte past the cap
    const ProcessResult run = run_process(launches[index], options);
    // A time-out or a failed start ends the request at once. Only a launch that ran to its end
    // without a reply moves on to the next command line.
    if (run.timed_out) return {false, identity_.run_timed_out};
    if (!run.started) return {false, identity_.run_error_prefix + run.error};

    // All launches share this one file. It needs no clearing in between, because a launch that
    // left text in it ends the loop.
    std::optional<std::string> reply = read_reply_file(output);
    if (!reply) return {false, too_big};
    // Standard output is a second channel only when the launch reported success: a failing
    // launcher prints its own complaints there.
    if (reply->empty() && run.exit_code == 0) {
      // Capture goes up to 33,554,433 bytes, one more than allowed, so a longer output is
      // recognised here and not passed on truncated.
      if (run.out.size() > MAX_HELPER_REPLY_BYTES) return {false, too_big};
      reply = trim(run.out);
    }
    // Text in the output file counts as success even after a non-zero exit code.
    if (!reply->empty()) return {true, *reply};
    const bool last = index + 1 == launches.size();
    // An earlier launch's failure is dropped. With two launches, exit code 1 from the first leads
    // to the second, and only the second's error text reaches the user.
    if (last && run.exit_code != 0) return {false, first_non_empty(run.err, run.out, identity_.run_failed)};
  }
  // Reached when the last launch exited with zero and left no text, or when the road offered no
  // command lines.
  return {true, std::string()};
}

namespace {

class AppBundleRoad final : public HelperRoad {
 public:
  AppBundleRoad(const HelperIdentity& identity, fs::path helpers_folder, fs::path cache_folder)
      : identity_(identity),
        source_(helpers_folder / identity.source_file),
        plist_(helpers_folder / identity.plist_file),
        bundle_(helpers_folder / identity.bundle_name),
        executable_(bundle_ / "Contents" / "MacOS" / identity.executable_name),
        bundle_plist_(bundle_ / "Contents" / "Info.plist"),
        cache_(std::move(cache_folder)) {}

  HelperOutcome prepare() override {
    std::error_code ec;
    // The compiler needs the output folder to exist. Folders already present are no error, so this
    // can run on every call.
    for (const fs::path& folder : {cache_, bundle_ / "Contents" / "MacOS", bundle_ / "Contents" / "Resources"}) {
      fs::create_directories(folder, ec);
      if (ec) return {false, identity_.compile_error_prefix + ec.message() + ": " + folder.string()};
    }
    // Both shipped files are required even when a built executable exists, since the freshness
    // check compares against their times.
    if (!fs::is_regular_file(source_, ec)) return {false, identity_.source_missing};
    if (!fs::is_regular_file(plist_, ec)) return {false, identity_.plist_missing};
    if (is_current()) return {true, {}};

    // The property list is copied before compiling. If compilation then fails, the outdated or
    // absent executable keeps is_current false, and the next call tries again.
    try {
      std::ifstream in(plist_, std::ios::binary);
      if (!in) throw std::system_error(errno ? errno : EIO, std::generic_category(), plist_.string());
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      write_file(bundle_plist_, text);
    } catch (const std::exception& error) {
      return {false, identity_.compile_error_prefix + error.what()};
    }

    if (!find_executable("swiftc")) return {false, identity_.compiler_missing};
    ProcessOptions options;
    options.timeout = identity_.compile_timeout;
    options.extra_env = {{"CLANG_MODULE_CACHE_PATH", cache_.string()}, {"SWIFT_MODULE_CACHE_PATH", cache_.string()}};
    const ProcessResult compile = run_process({"swiftc", source_.string(), "-o", executable_.string()}, options);
    if (compile.timed_out) return {false, identity_.compile_timed_out};
    if (!compile.started) return {false, identity_.compile_error_prefix + compile.error};
    if (compile.exit_code != 0) return {false, first_non_empty(compile.err, compile.out, identity_.compile_failed)};

    // Replaces the mode with exactly 0755: full access for the owner, read and execute for
    // everyone else.
    fs::permissions(executable_,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    fs::perm_options::replace, ec);  // a failure shows when the helper is started
    return {true, {}};
  }

  std::vector<std::vector<std::string>> launch_commands(const std::vector<std::string>& helper_args) const override {
    // `open` makes macOS treat the helper as the application "OSTREL ... Helper", which is the
    // name its privacy permissions are recorded under; the direct run is the fallback.
    std::vector<std::string> through_open{"open", "-W", "-n", bundle_.string(), "--args"};
    through_open.insert(through_open.end(), helper_args.begin(), helper_args.end());
    std::vector<std::string> direct{executable_.string()};
    direct.insert(direct.end(), helper_args.begin(), helper_args.end());
    return {through_open, direct};
  }

 private:
  // Built after the later of the two shipped files changed: nothing to do.
  bool is_current() const {
    // A time that cannot be read, as before the first build, means not current and leads to a
    // build.
    std::error_code ec;
    const auto source_written = fs::last_write_time(source_, ec);
    if (ec) return false;
    const auto plist_written = fs::last_write_time(plist_, ec);
    if (ec) return false;
    // With the source written at 10:00, the property list at 12:00 and the executable at 11:00,
    // the helper is rebuilt, because 11:00 is before 12:00. Equal times count as current.
    const auto source_time = std::max(source_written, plist_written);
    const auto executable_time = fs::last_write_time(executable_, ec);
    if (ec) return false;
    const auto bundle_plist_time = fs::last_write_time(bundle_plist_, ec);
    if (ec) return false;
    return executable_time >= source_time && bundle_plist_time >= source_time;
  }

  HelperIdentity identity_;
  // Members are initialised in declaration order, and executable_ and bundle_plist_ are derived
  // from bundle_, so bundle_ must stay ahead of them.
  fs::path source_, plist_, bundle_, executable_, bundle_plist_, cache_;
};

class DirectRoad final : public HelperRoad {
 public:
  DirectRoad(fs::path executable, std::string missing_message)
      : executable_(std::move(executable)), missing_(std::move(missing_message)) {}

  HelperOutcome prepare() override {
    std::error_code ec;
    if (executable_.empty() || !fs::is_regular_file(executable_, ec)) return {false, missing_};
#if !defined(_WIN32)
    // A regular file without execute permission gets the same message as a missing one.
    if (::access(executable_.c_str(), X_OK) != 0) return {false, missing_};
#endif
    return {true, {}};
  }

  std::vector<std::vector<std::string>> launch_commands(const std::vector<std::string>& helper_args) const override {
    std::vector<std::string> direct{executable_.string()};
    direct.insert(direct.end(), helper_args.begin(), helper_args.end());
    return {direct};
  }

 private:
  fs::path executable_;
  std::string missing_;
};

}  // namespace

std::shared_ptr<HelperRoad> make_direct_road(fs::path executable, std::string missing_message) {
  return std::make_shared<DirectRoad>(std::move(executable), std::move(missing_message));
}

// The road keeps its own copy of the identity, so the reference need not outlive this call.
std::shared_ptr<HelperRoad> make_app_bundle_road(const HelperIdentity& identity, fs::path helpers_folder,
                                                 fs::path cache_folder) {
  return std::make_shared<AppBundleRoad>(identity, std::move(helpers_folder), std::move(cache_folder));
}

bool is_permission_failure(std::string_view failure_text) {
  const std::string lower = lower_neutral(failure_text);
  return contains(lower, "permission_denied") || contains(lower, "not authorized") ||
         contains(lower, "mach error 4099");
}

// Broader than is_permission_failure: "Calendar permission missing" matches here but not there.
bool is_permission_detail(std::string_view detail) {
  const std::string lower = lower_neutral(detail);
  return contains(lower, "permission") || contains(lower, "mach error 4099");
}

}  // namespace ostrel
