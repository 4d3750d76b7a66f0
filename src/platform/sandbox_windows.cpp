// The sandbox on Windows: the command runs with a restricted, low-integrity token in a job
// object with UI limits, so it can read what the user can but write only where low-integrity
// programs may, and cannot reach the clipboard or other programs' windows.
// Of the policy, Windows has no per-file size limit to give (a job limits memory and CPU time,
// not what a file may grow to; the low integrity level keeps the command out of most folders it
// could fill). The hidden places cannot be covered as on Linux: a command is at least never
// started inside one of them, where a relative name would reach the stores' files.
#include "platform/sandbox.h"

#include <algorithm>
#include <cwctype>

namespace ostrel {

namespace {

namespace fs = std::filesystem;

// Whether `folder` is `place` or inside it, names compared as Windows compares them (no case).
bool is_within(const fs::path& folder, const fs::path& place) {
  auto folded = [](const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::weakly_canonical(fs::absolute(path, ec), ec);
    std::wstring text = absolute.lexically_normal().wstring();
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
    return text;
  };
  const std::wstring inner = folded(folder), outer = folded(place);
  if (outer.empty() || inner.size() < outer.size() || inner.compare(0, outer.size(), outer) != 0) return false;
  return inner.size() == outer.size() || inner[outer.size()] == L'\\' || outer.back() == L'\\';
}

}  // namespace

SandboxRun run_sandboxed_shell(const std::string& command_line, const SandboxPolicy& policy, ProcessOptions options) {
  SandboxRun run;
  const fs::path folder = options.cwd ? *options.cwd : fs::current_path();
  for (const fs::path& place : policy.hidden) {
    if (!place.empty() && is_within(folder, place)) {
      run.status = SandboxRun::Status::cannot_start;
      run.problem = "the working folder " + folder.string() + " is one the command may not see";
      return run;
    }
  }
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
