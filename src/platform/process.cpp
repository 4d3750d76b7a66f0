#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace ostrel {

namespace {

// After the direct child has ended, output still open in a grandchild (a launcher that leaves a
// daemon behind holding our pipe) is read for this long at most, then left alone.
constexpr std::chrono::milliseconds OUTPUT_GRACE_AFTER_EXIT{300};

// Appends what the output limit leaves room for and notes what it drops.
struct OutputBound {
  std::size_t limit = 0;  // 0: no limit
  bool* truncated = nullptr;
  void keep(std::string& sink, const char* data, std::size_t size) const {
    std::size_t room = limit == 0 ? size : (sink.size() < limit ? limit - sink.size() : 0);
    if (room < size) *truncated = true;
    sink.append(data, std::min(room, size));
  }
};

// The program that runs argv, or nothing with the reason in result.error.
std::optional<fs::path> resolve_program(const std::vector<std::string>& argv, ProcessResult& result) {
  if (argv.empty() || argv.front().empty()) {
    result.error = "no program given";
    return std::nullopt;
  }
  std::optional<fs::path> program = find_executable(argv.front());
  if (!program) result.error = "program not found: " + argv.front();
  return program;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    group_ = other.group_;
    reaped_ = std::exchange(other.reaped_, true);
    exit_code_ = other.exit_code_;
#if defined(_WIN32)
    handle_ = std::exchange(other.handle_, nullptr);
    job_ = std::exchange(other.job_, nullptr);
#endif
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

// Both systems poll: running() reaps the child, so no second wait can race it.
std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (!running()) return exit_code_;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace ostrel

#if !defined(_WIN32)

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ostrel {

namespace {

constexpr int POLL_SLICE_MS = 25;

bool make_pipe(int fds[2]) {
#if defined(__linux__)
  return ::pipe2(fds, O_CLOEXEC) == 0;
#else
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
#endif
}

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

bool is_executable_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

struct SpawnSpec {
  fs::path program;
  const std::vector<std::string>* argv = nullptr;
  char** envp = nullptr;  // the child's environment; nullptr: this process's own
  std::optional<fs::path> cwd;
  bool new_process_group = false;
  bool die_with_parent = false;  // Linux: SIGTERM when the starting thread ends
  int child_fds[3] = {-1, -1, -1};  // become the child's stdin, stdout, stderr
};

// Starts the child. Returns its pid, or -errno when it could not be started (exec failures are
// reported back through a close-on-exec pipe, so "not found" and "permission denied" are seen).
// Only async-signal-safe calls run in the child between fork and exec.
long spawn_child(const SpawnSpec& spec) {
  std::vector<char*> args;
  args.reserve(spec.argv->size() + 1);
  for (const std::string& arg : *spec.argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::string program = spec.program.string();
  std::string cwd = spec.cwd ? spec.cwd->string() : std::string();

  int report[2];
  if (!make_pipe(report)) return -errno;

  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    int error_number = errno;
    ::close(report[0]);
    ::close(report[1]);
    return -error_number;
  }
  if (pid == 0) {
    if (spec.new_process_group) ::setsid();
#if defined(__linux__)
    if (spec.die_with_parent) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);  // the parent ended before the request took hold
    }
#else
    (void)parent;
#endif
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    int fds[3] = {spec.child_fds[0], spec.child_fds[1], spec.child_fds[2]};
    for (int& fd : fds) {
      if (fd >= 0 && fd < 3) fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    }
    for (int target = 0; target < 3; ++target) {
      if (fds[target] >= 0) ::dup2(fds[target], target);
    }
    int error_number = 0;
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
      error_number = errno;
    } else {
      ::execve(program.c_str(), args.data(), spec.envp != nullptr ? spec.envp : environ);
      error_number = errno;
    }
    ssize_t ignored = ::write(report[1], &error_number, sizeof error_number);
    (void)ignored;
    ::_exit(127);
  }

  ::close(report[1]);
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return -child_error;
  }
  return pid;
}

int exit_code_from_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

void signal_child(long pid, bool group, int signal_number) {
  if (pid <= 0) return;
  if (group) {
    ::kill(-static_cast<pid_t>(pid), signal_number);
  } else {
    ::kill(static_cast<pid_t>(pid), signal_number);
  }
}

// Writing to a child that has closed its standard input must give EPIPE, not end our process.
// SIGPIPE is blocked on this thread for the duration and a SIGPIPE raised meanwhile is consumed.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &block, &old_mask_);
  }
  ~SigpipeGuard() {
#if defined(__linux__)
    if (!was_pending_) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      struct timespec zero {0, 0};
      while (::sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
#endif
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_mask_ {};
  bool was_pending_ = false;
};

bool drain(int& fd, std::string& sink, const OutputBound& bound) {
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      bound.keep(sink, buffer, static_cast<size_t>(got));
      continue;
    }
    if (got == 0) {
      close_fd(fd);
      return false;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    close_fd(fd);
    return false;
  }
}

// This process's environment with the extra variables set on top, as "NAME=value" entries.
// Built before fork: the child may only make async-signal-safe calls.
std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const auto& pair) { return pair.first == name; });
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
  return entries;
}

}  // namespace

std::optional<fs::path> find_executable(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    // Made absolute here: the child changes to its working folder before it starts the program.
    std::error_code ec;
    fs::path path = fs::absolute(name, ec);
    if (!ec && is_executable_file(path)) return path;
    return std::nullopt;
  }
  const char* path_env = std::getenv("PATH");
  std::string search = path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = search.find(':', start);
    std::string dir = search.substr(start, end == std::string::npos ? std::string::npos : end - start);
    fs::path candidate = (dir.empty() ? fs::path(".") : fs::path(dir)) / name;
    if (is_executable_file(candidate)) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  std::optional<fs::path> program = resolve_program(argv, result);
  if (!program) return result;

  SigpipeGuard sigpipe_guard;
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int in_pipe[2] = {-1, -1};
  int null_fd = -1;
  auto close_all = [&] {
    for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1], &in_pipe[0], &in_pipe[1], &null_fd})
      close_fd(*fd);
  };
  bool pipes_ok = make_pipe(out_pipe) && make_pipe(err_pipe);
  if (pipes_ok) {
    if (options.stdin_text) {
      pipes_ok = make_pipe(in_pipe);
    } else {
      null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      pipes_ok = null_fd >= 0;
    }
  }
  if (!pipes_ok) {
    result.error = std::string("cannot create pipes: ") + std::strerror(errno);
    close_all();
    return result;
  }

  SpawnSpec spec;
  spec.program = *program;
  spec.argv = &argv;
  std::vector<std::string> env_entries;
  std::vector<char*> env_pointers;
  if (!options.extra_env.empty()) {
    env_entries = merged_environment(options.extra_env);
    for (std::string& entry : env_entries) env_pointers.push_back(entry.data());
    env_pointers.push_back(nullptr);
    spec.envp = env_pointers.data();
  }
  spec.cwd = options.cwd;
  spec.new_process_group = options.new_process_group;
  spec.child_fds[0] = options.stdin_text ? in_pipe[0] : null_fd;
  spec.child_fds[1] = out_pipe[1];
  spec.child_fds[2] = err_pipe[1];
  long pid = spawn_child(spec);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  close_fd(in_pipe[0]);
  close_fd(null_fd);
  if (pid < 0) {
    result.error = argv.front() + ": " + std::strerror(static_cast<int>(-pid));
    close_all();
    return result;
  }
  result.started = true;

  int out_fd = out_pipe[0];
  int err_fd = err_pipe[0];
  int in_fd = in_pipe[1];
  set_nonblocking(out_fd);
  set_nonblocking(err_fd);
  if (in_fd >= 0) set_nonblocking(in_fd);
  const std::string stdin_text = options.stdin_text.value_or(std::string());
  size_t stdin_written = 0;
  if (in_fd >= 0 && stdin_text.empty()) close_fd(in_fd);

  const OutputBound bound{options.output_limit, &result.output_truncated};
  const bool has_deadline = options.timeout.count() > 0;
  const auto deadline = Clock::now() + options.timeout;
  bool exited = false;
  int status = 0;
  Clock::time_point grace_end{};

  for (;;) {
    if (!exited) {
      pid_t done = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
      if (done == pid || (done < 0 && errno == ECHILD)) {
        exited = true;
        grace_end = Clock::now() + OUTPUT_GRACE_AFTER_EXIT;
        close_fd(in_fd);
      }
    }
    if (out_fd < 0 && err_fd < 0 && exited) break;
    auto now = Clock::now();
    if (exited && now >= grace_end) break;
    if (!exited && has_deadline && now >= deadline) {
      signal_child(pid, options.new_process_group, SIGKILL);
      while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
      }
      result.timed_out = true;
      break;
    }

    struct pollfd fds[3];
    int count = 0;
    if (out_fd >= 0) fds[count++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[count++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[count++] = {in_fd, POLLOUT, 0};
    int wait_ms = POLL_SLICE_MS;
    auto limit = exited ? grace_end : (has_deadline ? deadline : now + std::chrono::milliseconds(POLL_SLICE_MS));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - now).count() + 1;
    if (left < wait_ms) wait_ms = static_cast<int>(left < 0 ? 0 : left);
    if (count == 0) {
      // Everything closed but the child still runs: wait for its end.
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
      continue;
    }
    int ready = ::poll(fds, static_cast<nfds_t>(count), wait_ms);
    if (ready < 0) {
      // Leaving the loop here would report a child that still runs as ended with status 0;
      // after a failed poll (out of memory) the child is looked at again a slice later.
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
      continue;
    }
    for (int i = 0; i < count && ready > 0; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == out_fd) {
        drain(out_fd, result.out, bound);
      } else if (fds[i].fd == err_fd) {
        drain(err_fd, result.err, bound);
      } else if (fds[i].fd == in_fd) {
        if (fds[i].revents & (POLLERR | POLLHUP)) {
          close_fd(in_fd);
          continue;
        }
        ssize_t put = ::write(in_fd, stdin_text.data() + stdin_written, stdin_text.size() - stdin_written);
        if (put > 0) stdin_written += static_cast<size_t>(put);
        if ((put < 0 && errno != EAGAIN && errno != EINTR) || stdin_written >= stdin_text.size()) close_fd(in_fd);
      }
    }
  }

  // Whatever is already in the pipes belongs to the result; nothing more is waited for.
  if (out_fd >= 0) drain(out_fd, result.out, bound);
  if (err_fd >= 0) drain(err_fd, result.err, bound);
  close_fd(out_fd);
  close_fd(err_fd);
  close_fd(in_fd);
  if (options.new_process_group && options.end_group_on_exit && !result.timed_out) signal_child(pid, true, SIGKILL);
  result.exit_code = result.timed_out ? -1 : exit_code_from_status(status);
  return result;
}

ProcessResult run_shell_command(const std::string& command_line, const ProcessOptions& options) {
  return run_process({"/bin/sh", "-c", command_line}, options);
}

std::string start_detached(const std::vector<std::string>& argv) {
  ProcessResult lookup;
  std::optional<fs::path> program = resolve_program(argv, lookup);
  if (!program) return lookup.error;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const std::string program_text = program->string();

  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return std::strerror(errno);
  int report[2];
  if (!make_pipe(report)) {
    const int error_number = errno;
    ::close(null_fd);
    return std::strerror(error_number);
  }
  // Design note: a double fork rather than a reaper thread per program. The intermediate child
  // ends at once and is reaped here; the program, its own session leader, belongs to init.
  pid_t middle = ::fork();
  if (middle < 0) {
    const int error_number = errno;
    ::close(null_fd);
    ::close(report[0]);
    ::close(report[1]);
    return std::strerror(error_number);
  }
  if (middle == 0) {
    ::setsid();
    pid_t program_pid = ::fork();
    if (program_pid != 0) {
      int error_number = program_pid < 0 ? errno : 0;
      if (error_number != 0) {
        ssize_t ignored = ::write(report[1], &error_number, sizeof error_number);
        (void)ignored;
      }
      ::_exit(0);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    for (int target = 0; target < 3; ++target) ::dup2(null_fd, target);
    ::execve(program_text.c_str(), args.data(), environ);
    int error_number = errno;
    ssize_t ignored = ::write(report[1], &error_number, sizeof error_number);
    (void)ignored;
    ::_exit(127);
  }
  ::close(null_fd);
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_error)) return std::strerror(child_error);
  return {};
}

std::optional<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv, bool new_process_group,
                                                bool die_with_parent) {
  if (argv.empty()) return std::nullopt;
  std::optional<fs::path> program = find_executable(argv.front());
  if (!program) return std::nullopt;
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return std::nullopt;
  SpawnSpec spec;
  spec.program = *program;
  spec.argv = &argv;
  spec.new_process_group = new_process_group;
  spec.die_with_parent = die_with_parent;
  spec.child_fds[0] = spec.child_fds[1] = spec.child_fds[2] = null_fd;
  long pid = spawn_child(spec);
  ::close(null_fd);
  if (pid < 0) return std::nullopt;
  return ChildProcess(pid, new_process_group);
}

// Reaps a child that has already ended; one still running is left to run.
void ChildProcess::release() {
  if (!reaped_ && pid_ > 0) running();
}

bool ChildProcess::running() {
  if (reaped_ || pid_ <= 0) return false;
  int status = 0;
  pid_t done = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
  if (done == 0) return true;
  if (done == static_cast<pid_t>(pid_)) {
    exit_code_ = exit_code_from_status(status);
    reaped_ = true;
  } else if (errno == ECHILD) {
    reaped_ = true;  // someone else reaped it; its status is lost
  }
  return !reaped_;
}

// A group is signalled even after its leader ended (the kernel does not reuse a pid while its
// process group lives); a lone child only while it has not been reaped, so a reused pid is safe.
void ChildProcess::terminate() {
  if (group_ || running()) signal_child(pid_, group_, SIGTERM);
}

void ChildProcess::kill() {
  if (group_ || running()) signal_child(pid_, group_, SIGKILL);
}

}  // namespace ostrel

#else  // _WIN32

#include <windows.h>

#include <atomic>
#include <memory>

namespace ostrel {

namespace {

constexpr DWORD WAIT_SLICE_MS = 10;

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

// This process's environment block with the extra variables set on top (names compared without
// case, as Windows does), in the form CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::pair<std::wstring, std::wstring>> wide_extra;
  for (const auto& [name, value] : extra) wide_extra.emplace_back(widen(name), widen(value));
  std::wstring block;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
      const std::wstring text(entry);
      const std::wstring name = text.substr(0, text.find(L'=', 1));
      const bool replaced = std::any_of(wide_extra.begin(), wide_extra.end(),
                                        [&](const auto& pair) { return _wcsicmp(pair.first.c_str(), name.c_str()) == 0; });
      if (!replaced) block += text + L'\0';
    }
    FreeEnvironmentStringsW(strings);
  }
  for (const auto& [name, value] : wide_extra) block += name + L'=' + value + L'\0';
  block += L'\0';
  return block;
}

// Quotes one argument the way the C runtime's command line parser reads it back.
std::wstring quote_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(arg[i]);
  }
  out.push_back(L'"');
  return out;
}

std::wstring command_line_of(const std::vector<std::string>& argv) {
  std::wstring command_line;
  for (const std::string& arg : argv) {
    if (!command_line.empty()) command_line.push_back(L' ');
    command_line += quote_argument(widen(arg));
  }
  return command_line;
}

std::string last_error_text() {
  DWORD code = GetLastError();
  char* buffer = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
  std::string text = buffer != nullptr ? buffer : "error " + std::to_string(code);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void close_handle(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

// Reads what the pipe holds without ever blocking; false once the pipe is closed on the far side
// (the handle is then closed here).
bool drain(HANDLE& handle, std::string& sink, const OutputBound& bound) {
  if (handle == nullptr) return false;
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) {
      close_handle(handle);  // ERROR_BROKEN_PIPE: every writer has closed its end
      return false;
    }
    if (available == 0) return true;
    char buffer[65536];
    DWORD got = 0;
    DWORD want = available < sizeof buffer ? available : static_cast<DWORD>(sizeof buffer);
    if (!ReadFile(handle, buffer, want, &got, nullptr) || got == 0) {
      close_handle(handle);
      return false;
    }
    bound.keep(sink, buffer, got);
  }
}

// Standard input goes through a thread of its own: WriteFile on an anonymous pipe blocks while
// the child does not read. The thread owns the write end and a copy of the text; when the
// child has ended and a grandchild still holds the read end without reading, the thread is
// left to finish on its own rather than holding up the caller.
struct InputWriter {
  struct State {
    HANDLE pipe = nullptr;
    std::string text;
    std::atomic<bool> finished{false};
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  std::thread thread;

  void start(HANDLE pipe, std::string text) {
    state->pipe = pipe;
    state->text = std::move(text);
    thread = std::thread([state = state] {
      size_t written = 0;
      while (written < state->text.size()) {
        DWORD put = 0;
        DWORD want = static_cast<DWORD>(std::min<size_t>(state->text.size() - written, 1 << 20));
        if (!WriteFile(state->pipe, state->text.data() + written, want, &put, nullptr) || put == 0) break;
        written += put;
      }
      CloseHandle(state->pipe);
      state->finished = true;
    });
  }
  void finish(Clock::time_point grace_end) {
    if (!thread.joinable()) return;
    while (!state->finished && Clock::now() < grace_end) Sleep(5);
    if (state->finished) {
      thread.join();
    } else {
      thread.detach();
    }
  }
};

// Design note: the child's output is read by polling both pipes with PeekNamedPipe between
// short waits on the process handle, never by a blocking ReadFile. A blocking reader cannot be
// stopped reliably when a grandchild keeps the pipe open after the child has ended, and
// cancelling it loses what the pipe still holds.
ProcessResult run_command_line(const std::wstring& application, std::wstring command_line,
                               const ProcessOptions& options) {
  ProcessResult result;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  HANDLE in_read = nullptr, in_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0) || !CreatePipe(&err_read, &err_write, &inherit, 0) ||
      !CreatePipe(&in_read, &in_write, &inherit, 0)) {
    result.error = "cannot create pipes: " + last_error_text();
    for (HANDLE* handle : {&out_read, &out_write, &err_read, &err_write, &in_read, &in_write}) close_handle(*handle);
    return result;
  }
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION info{};
  std::wstring cwd = options.cwd ? options.cwd->wstring() : std::wstring();
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
  if (options.new_process_group) flags |= CREATE_NEW_PROCESS_GROUP;
  std::wstring environment = options.extra_env.empty() ? std::wstring() : environment_block(options.extra_env);
  BOOL created = CreateProcessW(application.empty() ? nullptr : application.c_str(), command_line.data(), nullptr,
                                nullptr, TRUE, flags, environment.empty() ? nullptr : environment.data(),
                                cwd.empty() ? nullptr : cwd.c_str(), &startup, &info);
  if (!created) result.error = last_error_text();
  close_handle(out_write);
  close_handle(err_write);
  close_handle(in_read);
  if (!created) {
    close_handle(out_read);
    close_handle(err_read);
    close_handle(in_write);
    return result;
  }
  // A job object holds the child and everything it starts, so a time-out ends them all.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr && !AssignProcessToJobObject(job, info.hProcess)) close_handle(job);
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  result.started = true;

  InputWriter writer;
  if (options.stdin_text && !options.stdin_text->empty()) {
    writer.start(in_write, *options.stdin_text);
  } else {
    close_handle(in_write);
  }

  const OutputBound bound{options.output_limit, &result.output_truncated};
  const bool has_deadline = options.timeout.count() > 0;
  const auto deadline = Clock::now() + options.timeout;
  bool exited = false;
  Clock::time_point grace_end{};
  for (;;) {
    drain(out_read, result.out, bound);
    drain(err_read, result.err, bound);
    auto now = Clock::now();
    if (exited && ((out_read == nullptr && err_read == nullptr) || now >= grace_end)) break;
    if (!exited && has_deadline && now >= deadline) {
      if (job != nullptr) {
        TerminateJobObject(job, 1);
      } else {
        TerminateProcess(info.hProcess, 1);
      }
      WaitForSingleObject(info.hProcess, INFINITE);
      result.timed_out = true;
      break;
    }
    if (!exited && WaitForSingleObject(info.hProcess, WAIT_SLICE_MS) == WAIT_OBJECT_0) {
      exited = true;
      grace_end = Clock::now() + OUTPUT_GRACE_AFTER_EXIT;
    } else if (exited) {
      Sleep(WAIT_SLICE_MS);
    }
  }
  // Whatever is already in the pipes belongs to the result; nothing more is waited for.
  drain(out_read, result.out, bound);
  drain(err_read, result.err, bound);
  close_handle(out_read);
  close_handle(err_read);
  if (options.new_process_group && options.end_group_on_exit && !result.timed_out && job != nullptr)
    TerminateJobObject(job, 1);
  writer.finish(Clock::now() + OUTPUT_GRACE_AFTER_EXIT);

  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  close_handle(job);
  CloseHandle(info.hProcess);
  result.exit_code = result.timed_out ? -1 : static_cast<int>(code);
  return result;
}

}  // namespace

std::optional<fs::path> find_executable(const std::string& name) {
  if (name.empty()) return std::nullopt;
  std::wstring wide = widen(name);
  wchar_t buffer[MAX_PATH];
  for (const wchar_t* extension : {L"", L".exe", L".com", L".bat", L".cmd"}) {
    DWORD found = SearchPathW(nullptr, wide.c_str(), *extension ? extension : nullptr, MAX_PATH, buffer, nullptr);
    if (found > 0 && found < MAX_PATH) return fs::path(std::wstring(buffer, found));
  }
  return std::nullopt;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  std::optional<fs::path> program = resolve_program(argv, result);
  if (!program) return result;
  return run_command_line(program->wstring(), command_line_of(argv), options);
}

ProcessResult run_shell_command(const std::string& command_line, const ProcessOptions& options) {
  wchar_t system_dir[MAX_PATH];
  UINT length = GetSystemDirectoryW(system_dir, MAX_PATH);
  std::wstring cmd = std::wstring(system_dir, length) + L"\\cmd.exe";
  return run_command_line(cmd, L"cmd.exe /d /s /c \"" + widen(command_line) + L"\"", options);
}

std::string start_detached(const std::vector<std::string>& argv) {
  ProcessResult lookup;
  std::optional<fs::path> program = resolve_program(argv, lookup);
  if (!program) return lookup.error;
  std::wstring command_line = command_line_of(argv);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  if (!CreateProcessW(program->wstring().c_str(), command_line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                      nullptr, &startup, &info)) {
    return last_error_text();
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return {};
}

// On Windows the child is held by its process handle (a pid alone may be reused once the child
// has ended) and, with new_process_group, by a job object that takes everything it starts.
// The job every die-with-parent child joins: never closed, so the system kills its processes
// when this program ends, however it ends.
HANDLE kill_on_exit_job() {
  static HANDLE job = [] {
    HANDLE created = CreateJobObjectW(nullptr, nullptr);
    if (created != nullptr) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    return created;
  }();
  return job;
}

std::optional<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv, bool new_process_group,
                                                bool die_with_parent) {
  ProcessResult ignored;
  std::optional<fs::path> program = resolve_program(argv, ignored);
  if (!program) return std::nullopt;
  std::wstring command_line = command_line_of(argv);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | (new_process_group ? CREATE_NEW_PROCESS_GROUP : 0);
  if (!CreateProcessW(program->wstring().c_str(), command_line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                      nullptr, &startup, &info)) {
    return std::nullopt;
  }
  HANDLE job = nullptr;
  if (new_process_group) {
    job = CreateJobObjectW(nullptr, nullptr);
    if (job != nullptr && !AssignProcessToJobObject(job, info.hProcess)) close_handle(job);
  }
  if (die_with_parent && kill_on_exit_job() != nullptr) AssignProcessToJobObject(kill_on_exit_job(), info.hProcess);
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  ChildProcess child(static_cast<long>(info.dwProcessId), new_process_group);
  child.handle_ = info.hProcess;
  child.job_ = job;
  return child;
}

// Closing the handles does not end the child (the job has no kill-on-close limit).
void ChildProcess::release() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  if (job_ != nullptr) CloseHandle(static_cast<HANDLE>(job_));
  handle_ = nullptr;
  job_ = nullptr;
}

bool ChildProcess::running() {
  if (reaped_ || handle_ == nullptr) return false;
  if (WaitForSingleObject(static_cast<HANDLE>(handle_), 0) == WAIT_TIMEOUT) return true;
  DWORD code = 0;
  if (GetExitCodeProcess(static_cast<HANDLE>(handle_), &code)) exit_code_ = static_cast<int>(code);
  reaped_ = true;
  return false;
}

// Windows has no gentle signal for a windowless child: terminate is kill.
void ChildProcess::terminate() { kill(); }

void ChildProcess::kill() {
  if (job_ != nullptr) {
    TerminateJobObject(static_cast<HANDLE>(job_), 1);  // the group, even after its first process ended
    return;
  }
  if (running()) TerminateProcess(static_cast<HANDLE>(handle_), 1);
}

}  // namespace ostrel

#endif
