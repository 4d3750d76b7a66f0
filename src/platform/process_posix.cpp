// The process runner on POSIX systems: fork and exec, pipes read with poll, waitpid.
#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process_shared.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ostrel::process_shared::OUTPUT_GRACE_AFTER_EXIT;
using ostrel::process_shared::OutputBound;
using ostrel::process_shared::resolve_program;

namespace ostrel {

namespace {

constexpr int POLL_SLICE_MS = 25;
// The most descriptors a child inherits (ProcessOptions::inherit_fds); the child has no heap.
constexpr std::size_t MAX_INHERITED_FDS = 8;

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

// read(2) until it is not interrupted by a signal.
ssize_t read_uninterrupted(int fd, void* data, std::size_t size) {
  ssize_t got;
  do {
    got = ::read(fd, data, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

// Waits for the child `pid` to end and reaps it; returns its wait status.
int wait_uninterrupted(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The texts as the null-ended array execve takes for its arguments and its environment (it
// does not write to them); valid while `texts` lives.
std::vector<char*> text_pointers(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// In a detached program's child, after fork: default signal handling, the standard streams on
// `null_fd`, then exec; an exec error goes to `report_fd` as an errno. Async-signal-safe calls only.
[[noreturn]] void exec_detached(const std::string& program, const std::vector<char*>& args, char** envp, int null_fd,
                                int report_fd) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  for (int target = 0; target < 3; ++target) ::dup2(null_fd, target);
  ::execve(program.c_str(), args.data(), envp);
  int error_number = errno;
  ssize_t ignored = ::write(report_fd, &error_number, sizeof error_number);
  (void)ignored;
  ::_exit(127);
}

struct SpawnSpec {
  fs::path program;
  const std::vector<std::string>* argv = nullptr;
  char** envp = nullptr;  // the child's environment; nullptr: this process's own
  std::optional<fs::path> cwd;
  bool new_process_group = false;
  bool die_with_parent = false;                                   // Linux: SIGKILL when the starting thread ends
  int child_fds[3] = {-1, -1, -1};                                // become the child's stdin, stdout, stderr
  const std::vector<std::pair<int, int>>* inherit_fds = nullptr;  // (ours, the child's number)
  // setrlimit(resource, value) pairs applied in the child before exec.
  std::vector<std::pair<int, rlim_t>> limits;
};

// Starts the child. Returns its pid, or -errno when it could not be started (exec failures are
// reported back through a close-on-exec pipe, so "not found" and "permission denied" are seen).
// Only async-signal-safe calls run in the child between fork and exec.
long spawn_child(const SpawnSpec& spec) {
  std::vector<char*> args = text_pointers(*spec.argv);
  std::string program = spec.program.string();
  std::string cwd = spec.cwd ? spec.cwd->string() : std::string();

  // More than the child can move is a start failure, never a child without some of them.
  if (spec.inherit_fds != nullptr && spec.inherit_fds->size() > MAX_INHERITED_FDS) return -E2BIG;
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
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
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
    if (spec.inherit_fds != nullptr) {
      // First out of the way of every target number, then onto the targets (dup2 clears the
      // close-on-exec flag of the copy only).
      int above = 3;
      for (const auto& pair : *spec.inherit_fds) above = std::max(above, pair.second + 1);
      int moved[MAX_INHERITED_FDS];
      std::size_t count = 0;
      for (const auto& pair : *spec.inherit_fds) moved[count++] = ::fcntl(pair.first, F_DUPFD_CLOEXEC, above);
      for (std::size_t i = 0; i < count; ++i) {
        const int target = (*spec.inherit_fds)[i].second;
        if (moved[i] < 0 || target < 3 || ::dup2(moved[i], target) < 0) error_number = EBADF;
      }
    }
    for (const auto& [resource, value] : spec.limits) {
      const struct rlimit limit { value, value };
      if (::setrlimit(resource, &limit) != 0 && error_number == 0) error_number = errno;
    }
    if (error_number != 0) {
      // A limit that cannot be set is a start failure, never a run without it.
    } else if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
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
  const ssize_t got = read_uninterrupted(report[0], &child_error, sizeof child_error);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    wait_uninterrupted(pid);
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
      struct timespec zero {
        0, 0
      };
      while (::sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
#endif
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_mask_{};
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

// The variables set_program_variable changed, with the values the program was started with
// (nothing: it had none).
std::mutex program_variables_lock;
std::map<std::string, std::optional<std::string>, std::less<>> program_variables_at_start;

// This process's environment with the extra variables set on top, as "NAME=value" entries.
// The program's own variables keep their values from its start, unless `program_variables`.
// Built before fork: the child may only make async-signal-safe calls.
std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& extra,
                                            const std::vector<std::string>& dropped, bool program_variables = false) {
  std::lock_guard lock(program_variables_lock);
  const auto given = [&](std::string_view name) {
    return std::any_of(extra.begin(), extra.end(), [&](const auto& pair) { return pair.first == name; }) ||
           std::find(dropped.begin(), dropped.end(), name) != dropped.end();
  };
  const auto own = [&](std::string_view name) {
    return !program_variables && program_variables_at_start.find(name) != program_variables_at_start.end();
  };
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (!given(name) && !own(name)) entries.emplace_back(text);
  }
  if (!program_variables) {
    for (const auto& [name, value] : program_variables_at_start)
      if (value && !given(name)) entries.push_back(name + "=" + *value);
  }
  for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
  return entries;
}

}  // namespace

void set_program_variable(const std::string& name, const char* value) {
  std::lock_guard lock(program_variables_lock);
  if (program_variables_at_start.find(name) == program_variables_at_start.end()) {
    const char* at_start = std::getenv(name.c_str());
    program_variables_at_start.emplace(name, at_start ? std::optional<std::string>(at_start) : std::nullopt);
  }
  if (value) ::setenv(name.c_str(), value, 1);
  else ::unsetenv(name.c_str());
}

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

namespace {

// Our ends of the child's standard streams, and the ends the child gets until it has them.
// The child reads its standard input from a pipe (with stdin_text) or from /dev/null. Every
// descriptor still open is closed on destruction.
struct ChildPipes {
  int out_read = -1, out_write = -1;
  int err_read = -1, err_write = -1;
  int in_read = -1, in_write = -1;  // in_write stays -1 without stdin_text

  ChildPipes() = default;
  ChildPipes(const ChildPipes&) = delete;
  ChildPipes& operator=(const ChildPipes&) = delete;
  ~ChildPipes() {
    close_child_ends();
    close_fd(out_read);
    close_fd(err_read);
    close_fd(in_write);
  }
  // Once the child is started (or could not be), its ends are closed here so that our reads
  // see the end of its output when it exits.
  void close_child_ends() {
    close_fd(out_write);
    close_fd(err_write);
    close_fd(in_read);
  }
};

// Creates the pipes; false, with the reason in result.error, when the system refuses.
bool open_pipes(const ProcessOptions& options, ChildPipes& pipes, ProcessResult& result) {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int in[2] = {-1, -1};
  bool ok = make_pipe(out);
  std::tie(pipes.out_read, pipes.out_write) = std::pair(out[0], out[1]);
  ok = ok && make_pipe(err);
  std::tie(pipes.err_read, pipes.err_write) = std::pair(err[0], err[1]);
  if (ok && options.stdin_text) {
    ok = make_pipe(in);
    std::tie(pipes.in_read, pipes.in_write) = std::pair(in[0], in[1]);
  } else if (ok) {
    pipes.in_read = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ok = pipes.in_read >= 0;
  }
  if (!ok) result.error = std::string("cannot create pipes: ") + std::strerror(errno);
  return ok;
}

// True once the child has ended, its wait status then in `status`; never blocks.
bool reap_if_ended(long pid, int& status) {
  pid_t done = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
  return done == pid || (done < 0 && errno == ECHILD);
}

// Kills the child (its whole group with new_process_group) and waits until it is reaped.
void kill_and_reap(long pid, bool group, int& status) {
  signal_child(pid, group, SIGKILL);
  while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
  }
}

// Feeds the child its standard input and collects both outputs (within the output limit)
// until the child has ended and its outputs are closed, or the grace after its end has passed,
// or the time-out kills it. Returns the child's wait status; the child is reaped whichever way
// the loop ends.
int pump_until_reaped(long pid, ChildPipes& pipes, const ProcessOptions& options, ProcessResult& result) {
  int& out_fd = pipes.out_read;
  int& err_fd = pipes.err_read;
  int& in_fd = pipes.in_write;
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
    if (!exited && reap_if_ended(pid, status)) {
      exited = true;
      grace_end = Clock::now() + OUTPUT_GRACE_AFTER_EXIT;
      close_fd(in_fd);
    }
    if (out_fd < 0 && err_fd < 0 && exited) break;
    auto now = Clock::now();
    if (exited && now >= grace_end) break;
    if (!exited && has_deadline && now >= deadline) {
      kill_and_reap(pid, options.new_process_group, status);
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
  return status;
}

// A limit of `value` (0: none), never above the hard limit this process already has, which
// an unprivileged child could not raise.
void add_limit(SpawnSpec& spec, int resource, std::size_t value) {
  if (value == 0) return;
  rlim_t wanted = static_cast<rlim_t>(value);
  struct rlimit current {};
  if (::getrlimit(resource, &current) == 0 && current.rlim_max != RLIM_INFINITY && current.rlim_max < wanted)
    wanted = current.rlim_max;
  spec.limits.emplace_back(resource, wanted);
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  std::optional<fs::path> program = resolve_program(argv, result);
  if (!program) return result;

  SigpipeGuard sigpipe_guard;
  ChildPipes pipes;
  if (!open_pipes(options, pipes, result)) return result;

  SpawnSpec spec;
  spec.program = *program;
  spec.argv = &argv;
  std::vector<std::string> env_entries = merged_environment(options.extra_env, options.drop_env);
  std::vector<char*> env_pointers = text_pointers(env_entries);
  spec.envp = env_pointers.data();
  spec.cwd = options.cwd;
  spec.new_process_group = options.new_process_group;
  spec.die_with_parent = options.die_with_parent;
  spec.inherit_fds = &options.inherit_fds;
  add_limit(spec, RLIMIT_CPU, static_cast<std::size_t>(options.cpu_limit.count()));
  add_limit(spec, RLIMIT_DATA, options.memory_limit);
  add_limit(spec, RLIMIT_FSIZE, options.file_size_limit);
  spec.child_fds[0] = pipes.in_read;
  spec.child_fds[1] = pipes.out_write;
  spec.child_fds[2] = pipes.err_write;
  long pid = spawn_child(spec);
  pipes.close_child_ends();
  if (pid < 0) {
    result.error = argv.front() + ": " + std::strerror(static_cast<int>(-pid));
    return result;
  }
  result.started = true;

  const int status = pump_until_reaped(pid, pipes, options, result);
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
  std::vector<char*> args = text_pointers(argv);
  const std::string program_text = program->string();
  std::vector<std::string> env_entries = merged_environment({}, {});
  std::vector<char*> env_pointers = text_pointers(env_entries);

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
    exec_detached(program_text, args, env_pointers.data(), null_fd, report[1]);
  }
  ::close(null_fd);
  ::close(report[1]);
  wait_uninterrupted(middle);
  int child_error = 0;
  const ssize_t got = read_uninterrupted(report[0], &child_error, sizeof child_error);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_error)) return std::strerror(child_error);
  return {};
}

WatchedStart start_detached_watched(const std::vector<std::string>& argv, std::chrono::milliseconds watch) {
  WatchedStart started;
  ProcessResult lookup;
  std::optional<fs::path> program = resolve_program(argv, lookup);
  if (!program) {
    started.error = lookup.error;
    return started;
  }
  std::vector<char*> args = text_pointers(argv);
  const std::string program_text = program->string();
  std::vector<std::string> env_entries = merged_environment({}, {});
  std::vector<char*> env_pointers = text_pointers(env_entries);
  const long long watch_ms = std::max<long long>(0, watch.count());

  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) {
    started.error = std::strerror(errno);
    return started;
  }
  // exec_report: the program's exec error, if any; watch_report: what the watcher saw.
  int exec_report[2];
  int watch_report[2];
  if (!make_pipe(exec_report)) {
    started.error = std::strerror(errno);
    ::close(null_fd);
    return started;
  }
  if (!make_pipe(watch_report)) {
    started.error = std::strerror(errno);
    ::close(null_fd);
    ::close(exec_report[0]);
    ::close(exec_report[1]);
    return started;
  }
  // As start_detached, but the intermediate child watches the program before it ends; the
  // program then belongs to init.
  pid_t middle = ::fork();
  if (middle < 0) {
    started.error = std::strerror(errno);
    for (int fd : {null_fd, exec_report[0], exec_report[1], watch_report[0], watch_report[1]}) ::close(fd);
    return started;
  }
  if (middle == 0) {
    ::setsid();
    pid_t program_pid = ::fork();
    if (program_pid == 0) exec_detached(program_text, args, env_pointers.data(), null_fd, exec_report[1]);
    ::close(exec_report[1]);
    int report[2] = {0, -1};  // {state: 0 running, 1 ended, 2 fork failed; exit status}
    if (program_pid < 0) {
      report[0] = 2;
    } else {
      for (long long waited = 0;; waited += 20) {
        int status = 0;
        if (::waitpid(program_pid, &status, WNOHANG) == program_pid) {
          report[0] = 1;
          report[1] = exit_code_from_status(status);
          break;
        }
        if (waited >= watch_ms) break;
        constexpr long SLICE_NS = 20'000'000;
        struct timespec slice {
          0, SLICE_NS
        };
        ::nanosleep(&slice, nullptr);
      }
    }
    ssize_t ignored = ::write(watch_report[1], report, sizeof report);
    (void)ignored;
    ::_exit(0);
  }
  ::close(null_fd);
  ::close(exec_report[1]);
  ::close(watch_report[1]);
  int report[2] = {2, -1};
  const ssize_t got = read_uninterrupted(watch_report[0], report, sizeof report);
  ::close(watch_report[0]);
  wait_uninterrupted(middle);
  int exec_error = 0;
  const ssize_t exec_got = read_uninterrupted(exec_report[0], &exec_error, sizeof exec_error);
  ::close(exec_report[0]);
  if (exec_got == static_cast<ssize_t>(sizeof exec_error)) {
    started.error = std::strerror(exec_error);
  } else if (got != static_cast<ssize_t>(sizeof report) || report[0] == 2) {
    started.error = "cannot start the program";
  } else {
    started.running = report[0] == 0;
    started.exit_code = report[1];
  }
  return started;
}

std::optional<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv, bool new_process_group,
                                                bool die_with_parent, bool program_variables) {
  if (argv.empty()) return std::nullopt;
  std::optional<fs::path> program = find_executable(argv.front());
  if (!program) return std::nullopt;
  std::vector<std::string> env_entries = merged_environment({}, {}, program_variables);
  std::vector<char*> env_pointers = text_pointers(env_entries);
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return std::nullopt;
  SpawnSpec spec;
  spec.program = *program;
  spec.argv = &argv;
  spec.envp = env_pointers.data();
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
