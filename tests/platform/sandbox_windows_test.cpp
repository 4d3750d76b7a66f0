// The shell sandbox on Windows: the command runs through cmd with a restricted, low-integrity
// token in a job object, without the variables that hold keys, and ends with its job on a
// time-out. What Wine does not enforce (integrity levels) is skipped, saying so.
#include "platform/sandbox.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/temp_dir.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

SandboxRun sandboxed(const std::string& command, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  ProcessOptions options;
  options.timeout = timeout;
  options.new_process_group = true;
  options.end_group_on_exit = true;
  return run_sandboxed_shell(command, SandboxPolicy{}, options);
}

TEST(WindowsSandbox, CommandsRunThroughCmdWithoutTheKeys) {
  testing::ScopedEnv env;
  env.set("OSTREL_SANDBOX_TEST_API_KEY", "AIza-must-not-leak");
  env.set("OSTREL_SANDBOX_PLAIN", "gorunur");
  const SandboxRun run = sandboxed("echo %OSTREL_SANDBOX_PLAIN% %OSTREL_SANDBOX_TEST_API_KEY%");
  ASSERT_EQ(run.status, SandboxRun::Status::ran) << run.problem;
  EXPECT_TRUE(run.process.ok()) << run.process.err;
  // cmd leaves the name of a variable it does not have as it stands.
  EXPECT_EQ(testing::trim_newline(run.process.out), "gorunur %OSTREL_SANDBOX_TEST_API_KEY%");
  EXPECT_EQ(run.process.out.find("AIza"), std::string::npos);

  const SandboxRun failed = sandboxed("exit /b 7");
  ASSERT_EQ(failed.status, SandboxRun::Status::ran) << failed.problem;
  EXPECT_EQ(failed.process.exit_code, 7);
}

// A command is never started inside a folder it may not see, whatever the case or form of the
// name; next to one it runs.
TEST(WindowsSandbox, AHiddenFolderIsNoWorkingFolder) {
  testing::TempDir temp;
  const fs::path hidden = temp.path() / "Gizli Ayarlar";
  const fs::path beside = temp.path() / "Gizli Ayarlar 2";
  fs::create_directories(hidden / "alt");
  fs::create_directories(beside);
  SandboxPolicy policy;
  policy.hidden = {hidden};
  std::string upper = hidden.string();
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  struct Case {
    const char* what;
    fs::path folder;
    bool runs;
  };
  for (const Case& c :
       {Case{"the hidden folder", hidden, false}, Case{"inside it", hidden / "alt", false},
        Case{"another case, a trailing separator", fs::path(upper + "\\"), false},
        Case{"through ..", hidden / "alt" / "..", false}, Case{"a folder whose name begins alike", beside, true}}) {
    SCOPED_TRACE(c.what);
    ProcessOptions options;
    options.cwd = c.folder;
    options.timeout = std::chrono::seconds(20);
    const SandboxRun run = run_sandboxed_shell("cd", policy, options);
    if (c.runs) {
      ASSERT_EQ(run.status, SandboxRun::Status::ran) << run.problem;
      EXPECT_TRUE(run.process.ok()) << run.process.err;
    } else {
      EXPECT_EQ(run.status, SandboxRun::Status::cannot_start);
      EXPECT_NE(run.problem.find("may not see"), std::string::npos) << run.problem;
      EXPECT_FALSE(run.process.started);
    }
  }
}

TEST(WindowsSandbox, ATimeOutEndsTheCommand) {
  // A loop that never ends by itself (a step of 0); the job is ended at the time-out.
  const SandboxRun run = sandboxed("for /l %i in (0,0,1) do @rem", std::chrono::milliseconds(1500));
  ASSERT_EQ(run.status, SandboxRun::Status::ran) << run.problem;
  EXPECT_TRUE(run.process.timed_out);
  EXPECT_FALSE(run.process.ok());
}

TEST(WindowsSandbox, TheCommandCannotWriteTheUsersFiles) {
  if (under_wine()) GTEST_SKIP() << "Wine does not enforce integrity levels: a low-integrity child writes anywhere";
  testing::TempDir temp;
  const fs::path target = temp / "written.txt";
  const SandboxRun run = sandboxed("echo x> \"" + target.string() + "\"");
  ASSERT_EQ(run.status, SandboxRun::Status::ran) << run.problem;
  EXPECT_FALSE(fs::exists(target)) << "a sandboxed command wrote into the user's folder";
}

}  // namespace
}  // namespace ostrel
