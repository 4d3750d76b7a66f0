// The sandbox on Windows: the command runs with a restricted, low-integrity token in a job
// object with UI limits, so it can read what the user can but write only where low-integrity
// programs may, and cannot reach the clipboard or other programs' windows.
#include "platform/sandbox.h"

namespace ostrel {

SandboxRun run_sandboxed_shell(const std::string& command_line, const SandboxPolicy& policy, ProcessOptions options) {
  SandboxRun run;
  options.restricted_token = true;
  options.cpu_limit = policy.cpu_limit;
  options.memory_limit = policy.memory_limit;
  std::vector<std::string> dropped = sandbox_dropped_variables();
  options.drop_env.insert(options.drop_env.end(), dropped.begin(), dropped.end());
  run.process = run_shell_command(command_line, options);
  if (run.process.started) {
    run.status = SandboxRun::Status::ran;
  } else {
    run.status = SandboxRun::Status::cannot_start;
    run.problem = run.process.error;
  }
  return run;
}

}  // namespace ostrel
