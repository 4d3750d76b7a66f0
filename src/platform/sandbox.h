#pragma once
// Runs a user's command line (the model's shell commands) inside the operating system's
// sandbox, in which it can read but not change the machine:
//  - Linux: bubblewrap. The whole file system read-only, a private writable /tmp, its own PID,
//    IPC and user namespaces (no capabilities), so nothing it starts outlives it; the hidden
//    paths covered by empty folders; no Unix-domain sockets at all (so no session or system
//    bus, keyring, X server or agent is reachable), no kernel keyring, no io_uring; the network
//    kept; limits on CPU time, memory, file size and the size of /tmp.
//  - macOS: sandbox-exec with a profile that denies writing outside a temporary folder of its
//    own, reading the hidden paths, the keychain services and Unix-domain sockets.
//  - Windows: a restricted, low-integrity token in a job object with UI limits.
// Where the sandbox cannot start, the command is not run. Blocking; any thread may call.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"

namespace ostrel {

struct SandboxPolicy {
  // Folders (or files) the command must not see: each is covered by an empty folder (an empty
  // file), or denied to it.
  std::vector<std::filesystem::path> hidden;
  std::chrono::seconds cpu_limit{30};
  std::size_t memory_limit = std::size_t{2} << 30;      // writable memory of each process
  std::size_t file_size_limit = std::size_t{64} << 20;  // largest file it may write
  std::size_t tmp_size = std::size_t{256} << 20;        // the private /tmp (where supported)
};

struct SandboxRun {
  enum class Status {
    ran,          // the command ran inside the sandbox; see process
    missing,      // the sandbox program is not installed
    cannot_start  // it is installed but could not set the sandbox up; see problem
  };
  Status status = Status::cannot_start;
  ProcessResult process;
  std::string problem;  // why it did not run (the sandbox's own message), else empty
};

// Runs command_line through the system shell inside the sandbox. `options` gives the time-out,
// the output bound and the process group; the sandbox adds its own limits and environment
// (variables naming buses, sockets, displays and anything that looks like a key, token or
// password are removed).
SandboxRun run_sandboxed_shell(const std::string& command_line, const SandboxPolicy& policy, ProcessOptions options);

// The environment variables the sandboxed command does not get, from this process's own.
std::vector<std::string> sandbox_dropped_variables();

}  // namespace ostrel
