#pragma once
// Child processes with captured output, optional standard input, a time-out that kills the
// child, and optional process groups. Callers get plain values: a non-zero exit, a time-out or
// a program that cannot start is reported in the result, never thrown.
// Every function here may be called from any thread.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel {

struct ProcessOptions {
  std::optional<std::string> stdin_text;  // written to the child's standard input, then closed
  std::chrono::milliseconds timeout{0};   // 0: wait as long as it takes
  bool new_process_group = false;         // own session/process group; a time-out kills the group
  // With new_process_group: whatever the command left running in its group (a "sleep 100 &") is
  // killed once the command has ended, so nothing it started outlives the call.
  bool end_group_on_exit = false;
  // Above 0: at most this many bytes of each output stream are kept; the rest is still read (so
  // the child never blocks on a full pipe) and dropped, and output_truncated is set.
  std::size_t output_limit = 0;
  std::optional<std::filesystem::path> cwd;
  // Variables set for the child on top of this process's environment (a name given here
  // replaces the inherited value). The parent's own environment is never changed.
  std::vector<std::pair<std::string, std::string>> extra_env;
  // Variables removed from the child's environment (applied before extra_env).
  std::vector<std::string> drop_env;
  // The child cannot outlive the thread that started it (Linux: SIGTERM when that thread ends;
  // the calls here block that thread until the child has ended, so only a crash triggers it).
  bool die_with_parent = false;
  // Resource limits of the child and of everything it starts (0: none). POSIX: RLIMIT_CPU,
  // RLIMIT_DATA, RLIMIT_FSIZE per process; Windows: the job's per-process time and memory.
  std::chrono::seconds cpu_limit{0};
  std::size_t memory_limit = 0;     // bytes of writable memory
  std::size_t file_size_limit = 0;  // bytes a written file may reach
  // POSIX: descriptors the child inherits, as (descriptor here, number in the child); both 3 or
  // above; at most 8 (more: the child is not started). Nothing else of this process is inherited.
  std::vector<std::pair<int, int>> inherit_fds;
  // Windows: the child runs with a restricted, low-integrity copy of this process's token and
  // without access to the desktop's clipboard and global objects (its job's UI limits).
  bool restricted_token = false;
};

struct ProcessResult {
  bool started = false;           // false: the program could not be started (see error)
  bool timed_out = false;         // killed after the time-out
  int exit_code = -1;             // exit status; -1 when killed by a signal, not started or timed out
  std::string out;                // standard output as text
  std::string err;                // standard error as text
  std::string error;              // why the program could not be started, else empty
  bool output_truncated = false;  // output_limit dropped part of out or err
  bool ok() const { return started && !timed_out && exit_code == 0; }
};

// Runs argv[0] (looked up on PATH when it has no slash) with the arguments, no shell.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Runs a command line through the system shell (/bin/sh -c, or cmd /c on Windows).
// Only for callers whose job is to run a user's command line.
ProcessResult run_shell_command(const std::string& command_line, const ProcessOptions& options = {});

// Starts argv on its own and does not wait for it: a new session (POSIX) or a detached
// process (Windows), standard streams on the null device, nothing inherited from our pipes.
// The program is never left behind as a zombie: on POSIX an intermediate child is reaped at
// once and the program is adopted by init. Returns an empty text when the program started
// (exec succeeded), else why it could not start.
std::string start_detached(const std::vector<std::string>& argv);

// start_detached, then the program is watched for `watch`: whether it still ran at the end of
// it, or how it ended before (a program that exits at once with an error did not start in any
// sense a user means). Blocks for up to `watch`.
struct WatchedStart {
  std::string error;     // why it could not start (exec failed), else empty
  bool running = false;  // still running when the watch ended
  int exit_code = -1;    // when it ended during the watch: its status (-1: ended by a signal)
};
WatchedStart start_detached_watched(const std::vector<std::string>& argv, std::chrono::milliseconds watch);

// Sets (value) or removes (nullptr) a variable of this program's own that is not meant for the
// programs it starts (the sound server's routing of this program's streams): every child started
// here sees the value the program itself was started with instead, unless it is started with
// the program's variables (the assistant's own sound players). Any thread; the design note on
// setenv in the sound routing applies.
void set_program_variable(const std::string& name, const char* value);

// Full path of an executable found on PATH, or nothing.
std::optional<std::filesystem::path> find_executable(const std::string& name);

// A child that runs on its own (the sound players): started, polled, signalled, reaped.
// Not copyable; movable. The destructor does not kill the child. One object is used by one
// thread at a time (its owner guards it).
class ChildProcess {
 public:
  // Starts argv with output discarded; nothing when it cannot start. With die_with_parent the
  // child cannot outlive this program however it ends (a crash or SIGKILL included): on Linux it
  // gets SIGKILL when the thread that started it ends (start it from a thread that lives as long
  // as the child matters), on Windows it belongs to a job that is killed when the program's
  // last handle closes; elsewhere the flag has no effect.
  // With program_variables the child also sees what set_program_variable set.
  static std::optional<ChildProcess> spawn(const std::vector<std::string>& argv, bool new_process_group,
                                           bool die_with_parent = false, bool program_variables = false);

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  long pid() const { return pid_; }
  bool running();                                          // reaps the child when it has ended
  std::optional<int> wait_for(std::chrono::milliseconds);  // exit code when it ended in time
  void terminate();                                        // SIGTERM to the child, or its group
  void kill();                                             // SIGKILL to the child, or its group

 private:
  ChildProcess(long pid, bool group) : pid_(pid), group_(group) {}
  void release();  // POSIX: reaps a child that has ended; Windows: closes the handles
  long pid_ = -1;
  bool group_ = false;
  bool reaped_ = false;
  int exit_code_ = -1;
#if defined(_WIN32)
  void* handle_ = nullptr;  // the process handle
  void* job_ = nullptr;     // the job object standing for the group, with new_process_group
#endif
};

}  // namespace ostrel
