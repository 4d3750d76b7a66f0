// The sandbox on Linux (bubblewrap, with a seccomp filter) and on macOS (sandbox-exec).
//
// Design note: whether the sandbox came up is told by the command's own first step. The shell
// started inside it writes one byte to a pipe of ours and closes its end before it runs the
// command; a sandbox program that fails prints its reason and exits before that byte is
// written. Exit codes cannot tell the two apart: the command may exit 1 as well.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>

#include "platform/app_paths.h"
#include "platform/sandbox.h"
#include "platform/text.h"

#if defined(__linux__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <cstddef>
#include <cstdint>
#endif

namespace fs = std::filesystem;

namespace ostrel {

namespace {

constexpr int SECCOMP_FD_IN_CHILD = 3;
constexpr int MARKER_FD_IN_CHILD = 4;

// The shell that runs inside the sandbox: the marker byte, then the command with the marker's
// descriptor closed, so the command can neither forge nor hold it.
const char* const INNER_SCRIPT = "printf 1 >&4; exec /bin/sh -c \"$1\" 4>&-";

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
#if defined(__linux__)
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
#else
    if (::pipe(fds) != 0) return;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return read >= 0 && write >= 0; }
  void close_read() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

bool marker_written(Pipe& marker) {
  marker.close_write();
  ::fcntl(marker.read, F_SETFL, O_NONBLOCK);
  char byte = 0;
  ssize_t got;
  do {
    got = ::read(marker.read, &byte, 1);
  } while (got < 0 && errno == EINTR);
  return got == 1 && byte == '1';
}

// The hidden paths that exist, symbolic links resolved, without those inside another one or
// inside `covered` (already replaced by a private folder).
// Whether `path` is `folder` or lies below it (both absolute and canonical).
bool inside(const fs::path& path, const fs::path& folder) {
  auto it = path.begin();
  for (const fs::path& part : folder) {
    if (part.empty()) continue;
    if (it == path.end() || *it != part) return false;
    ++it;
  }
  return true;
}

std::vector<fs::path> existing_paths(const std::vector<fs::path>& wanted, const std::vector<fs::path>& covered) {
  std::vector<fs::path> kept;
  std::vector<fs::path> resolved;
  for (const fs::path& path : wanted) {
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec)) continue;
    fs::path real = fs::canonical(path, ec);
    if (!ec) resolved.push_back(real);
  }
  for (const fs::path& path : resolved) {
    bool skip = false;
    for (const fs::path& folder : covered) skip = skip || is_within(path, folder);
    for (const fs::path& other : resolved) skip = skip || (other != path && is_within(path, other));
    for (const fs::path& done : kept) skip = skip || done == path;
    if (!skip) kept.push_back(path);
  }
  return kept;
}

ProcessResult run_with_marker(std::vector<std::string> argv, const std::string& command_line, ProcessOptions options,
                              Pipe& marker, SandboxRun& run) {
  argv.insert(argv.end(), {"/bin/sh", "-c", INNER_SCRIPT, "sh", command_line});
  options.inherit_fds.emplace_back(marker.write, MARKER_FD_IN_CHILD);
  ProcessResult result = run_process(argv, options);
  const bool started = marker_written(marker);
  if (started) {
    run.status = SandboxRun::Status::ran;
  } else {
    run.status = SandboxRun::Status::cannot_start;
    run.problem = trim(repair_utf8(result.err));
    if (run.problem.empty()) run.problem = trim(repair_utf8(result.out));
    if (run.problem.empty())
      run.problem = result.error.empty() ? "exit status " + std::to_string(result.exit_code) : result.error;
  }
  return result;
}

#if defined(__linux__)

#if defined(__x86_64__)
constexpr std::uint32_t NATIVE_AUDIT_ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t NATIVE_AUDIT_ARCH = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t NATIVE_AUDIT_ARCH = 0;  // no filter on other processors
#endif

// The seccomp program (classic BPF) bubblewrap installs: Unix-domain sockets cannot be made
// (they lead to the buses, the keyring, the X server and every local daemon, also through the
// abstract names a mount cannot hide), nor io_uring (which would bypass the filter) nor kernel
// keys; a system call of another processor's ABI ends the process.
std::vector<sock_filter> socket_filter() {
  constexpr std::uint32_t ALLOW = SECCOMP_RET_ALLOW;
  constexpr std::uint32_t KILL = SECCOMP_RET_KILL_PROCESS;
  const std::uint32_t refuse_access = SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA);
  const std::uint32_t refuse_call = SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA);
  std::vector<sock_filter> program;
  auto load = [&](std::uint32_t offset) { program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); };
  auto ret = [&](std::uint32_t value) { program.push_back(BPF_STMT(BPF_RET | BPF_K, value)); };
  // if (accumulator == value) return result; else go on.
  auto return_if = [&](std::uint32_t value, std::uint32_t result) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1));
    ret(result);
  };
  load(offsetof(seccomp_data, arch));
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_AUDIT_ARCH, 1, 0));
  ret(KILL);
  load(offsetof(seccomp_data, nr));
#if defined(__x86_64__)
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000U, 0, 1));  // the x32 ABI
  ret(KILL);
#endif
  const std::uint32_t refused_calls[] = {
#if defined(SYS_io_uring_setup)
    SYS_io_uring_setup,
    SYS_io_uring_enter,
    SYS_io_uring_register,
#endif
    SYS_keyctl,
    SYS_add_key,
    SYS_request_key
  };
  for (std::uint32_t call : refused_calls) return_if(call, refuse_call);
  // socket(AF_UNIX, ...): the domain is the low half of the first argument.
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 1, 0));
  ret(ALLOW);
  load(offsetof(seccomp_data, args[0]));
  return_if(AF_UNIX, refuse_access);
  ret(ALLOW);
  return program;
}

// What this bubblewrap offers beyond the options every release has.
struct BwrapFeatures {
  bool disable_userns = false;
  bool tmpfs_size = false;
};

BwrapFeatures bwrap_features(const fs::path& bwrap) {
  static std::mutex guard;
  static fs::path seen;
  static BwrapFeatures features;
  std::lock_guard lock(guard);
  if (seen != bwrap) {
    ProcessOptions options;
    options.timeout = std::chrono::seconds(5);
    const ProcessResult help = run_process({bwrap.string(), "--help"}, options);
    const std::string text = help.out + help.err;
    features.disable_userns = text.find("--disable-userns") != std::string::npos;
    features.tmpfs_size = text.find("--size") != std::string::npos;
    seen = bwrap;
  }
  return features;
}

// The keyring daemons' files and the per-user runtime folders (sockets of the session bus,
// the keyring, the display server, the sound server).
std::vector<fs::path> system_secret_places() {
  std::vector<fs::path> places;
  const char* home = std::getenv("HOME");
  const char* data_home = std::getenv("XDG_DATA_HOME");
  fs::path data = data_home != nullptr && *data_home != '\0' ? fs::path(data_home)
                  : home != nullptr && *home != '\0'         ? fs::path(home) / ".local" / "share"
                                                             : fs::path();
  if (!data.empty()) {
    places.push_back(data / "keyrings");
    places.push_back(data / "kwalletd");
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/')
    places.emplace_back(runtime);
  places.emplace_back("/run/user");
  places.emplace_back("/run/dbus");
  places.emplace_back("/var/run/dbus");
  return places;
}

// One run of the command in bubblewrap, with or without a user namespace of its own.
SandboxRun run_in_bwrap(const fs::path& bwrap, const BwrapFeatures& features, const std::string& command_line,
                        const SandboxPolicy& policy, ProcessOptions options, bool user_namespace) {
  SandboxRun run;
  Pipe marker;
  Pipe filter;
  if (!marker.ok() || !filter.ok()) {
    run.problem = std::string("cannot create a pipe: ") + std::strerror(errno);
    return run;
  }
  std::vector<std::string> argv = {bwrap.string(),         "--new-session", "--die-with-parent",
                                   "--unshare-pid",        "--unshare-ipc", "--unshare-uts",
                                   "--unshare-cgroup-try", "--cap-drop",    "ALL"};
  if (user_namespace) {
    argv.emplace_back("--unshare-user");
    if (features.disable_userns) argv.emplace_back("--disable-userns");
  }
  argv.insert(argv.end(), {"--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc"});
  if (features.tmpfs_size) argv.insert(argv.end(), {"--size", std::to_string(policy.tmp_size)});
  argv.insert(argv.end(), {"--tmpfs", "/tmp"});
  // The private /tmp would also hide what the command is meant to see when it lies there (a
  // checkout in /tmp, the working folder, a folder of PATH): those come back read-only, and the
  // hidden places below are hidden inside them too.
  std::vector<fs::path> shown;
  {
    std::error_code ec;
    shown.push_back(options.cwd ? *options.cwd : fs::current_path(ec));
    if (const char* path = std::getenv("PATH"); path != nullptr) {
      const std::string_view folders = path;
      for (std::size_t start = 0; start <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string_view folder = folders.substr(start, end - start);
        if (!folder.empty() && folder.front() == '/') shown.emplace_back(std::string(folder));
        start = end + 1;
      }
    }
  }
  std::vector<fs::path> covered = {"/dev", "/proc"};
  bool tmp_shown = false;
  for (const fs::path& path : existing_paths(shown, {})) {
    std::error_code ec;
    if (!inside(path, "/tmp") || !fs::is_directory(path, ec)) continue;
    argv.insert(argv.end(), {"--ro-bind", path.string(), path.string()});
    tmp_shown = true;
  }
  if (!tmp_shown) covered.emplace_back("/tmp");
  std::vector<fs::path> wanted = policy.hidden;
  const std::vector<fs::path> system = system_secret_places();
  wanted.insert(wanted.end(), system.begin(), system.end());
  for (const fs::path& path : existing_paths(wanted, covered)) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      argv.insert(argv.end(), {"--tmpfs", path.string()});
    } else {
      argv.insert(argv.end(), {"--ro-bind", "/dev/null", path.string()});
    }
  }
  if constexpr (NATIVE_AUDIT_ARCH != 0) {
    const std::vector<sock_filter> program = socket_filter();
    const std::size_t bytes = program.size() * sizeof(sock_filter);
    if (::write(filter.write, program.data(), bytes) != static_cast<ssize_t>(bytes)) {
      run.problem = std::string("cannot hand the system call filter over: ") + std::strerror(errno);
      return run;
    }
    filter.close_write();
    argv.insert(argv.end(), {"--seccomp", std::to_string(SECCOMP_FD_IN_CHILD)});
    options.inherit_fds.emplace_back(filter.read, SECCOMP_FD_IN_CHILD);
  }
  argv.emplace_back("--");
  run.process = run_with_marker(std::move(argv), command_line, std::move(options), marker, run);
  return run;
}

#endif  // __linux__

#if defined(__APPLE__)
// A path as a string of the sandbox profile language.
std::string sbpl_string(const fs::path& path) {
  std::string out = "\"";
  for (char c : path.string()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
#endif

}  // namespace

SandboxRun run_sandboxed_shell(const std::string& command_line, const SandboxPolicy& policy, ProcessOptions options) {
  SandboxRun run;
  options.cpu_limit = policy.cpu_limit;
  options.memory_limit = policy.memory_limit;
  options.file_size_limit = policy.file_size_limit;
  options.die_with_parent = true;
  std::vector<std::string> dropped = sandbox_dropped_variables();
  options.drop_env.insert(options.drop_env.end(), dropped.begin(), dropped.end());

#if defined(__linux__)
  const std::optional<fs::path> bwrap = find_executable("bwrap");
  if (!bwrap) {
    run.status = SandboxRun::Status::missing;
    run.problem = "bwrap not found";
    return run;
  }
  const BwrapFeatures features = bwrap_features(*bwrap);
  run = run_in_bwrap(*bwrap, features, command_line, policy, options, true);
  // Root where user namespaces are refused (a container's default filter): root needs none to
  // make the other namespaces, and without capabilities (the bounding set emptied too) it can
  // neither remount nor regain them.
  if (run.status == SandboxRun::Status::cannot_start && ::geteuid() == 0) {
    SandboxRun without = run_in_bwrap(*bwrap, features, command_line, policy, options, false);
    if (without.status == SandboxRun::Status::ran) return without;
  }
  return run;
#elif defined(__APPLE__)
  Pipe marker;
  if (!marker.ok()) {
    run.problem = std::string("cannot create a pipe: ") + std::strerror(errno);
    return run;
  }
  const fs::path sandbox_exec = "/usr/bin/sandbox-exec";
  std::error_code ec;
  if (!fs::exists(sandbox_exec, ec)) {
    run.status = SandboxRun::Status::missing;
    run.problem = "sandbox-exec not found";
    return run;
  }
  std::string pattern = (fs::temp_directory_path(ec) / "ostrel-shell-XXXXXX").string();
  if (ec || ::mkdtemp(pattern.data()) == nullptr) {
    run.problem = std::string("cannot make a temporary folder: ") + std::strerror(errno);
    return run;
  }
  const fs::path scratch = fs::canonical(pattern, ec);
  std::string profile =
      "(version 1)\n(allow default)\n(deny file-write*)\n"
      "(allow file-write* (subpath " +
      sbpl_string(scratch) +
      ") (literal \"/dev/null\") (literal \"/dev/zero\") (literal \"/dev/dtracehelper\") (regex #\"^/dev/fd/\"))\n"
      "(deny network-outbound (remote unix-socket))\n"
      "(deny mach-lookup (global-name \"com.apple.SecurityServer\") (global-name \"com.apple.securityd\")"
      " (global-name \"com.apple.securityd.xpc\") (global-name \"com.apple.pasteboard.1\"))\n"
      "(deny signal (target others))\n";
  std::vector<fs::path> wanted = policy.hidden;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    wanted.push_back(fs::path(home) / "Library" / "Keychains");
  for (const fs::path& path : existing_paths(wanted, {})) {
    profile += "(deny file-read* (subpath " + sbpl_string(path) + "))\n";
  }
  options.extra_env.emplace_back("TMPDIR", scratch.string() + "/");
  run.process = run_with_marker({sandbox_exec.string(), "-p", profile}, command_line, std::move(options), marker, run);
  fs::remove_all(scratch, ec);
  return run;
#else
  (void)command_line;
  (void)policy;
  run.status = SandboxRun::Status::missing;
  run.problem = "no sandbox on this system";
  return run;
#endif
}

}  // namespace ostrel
