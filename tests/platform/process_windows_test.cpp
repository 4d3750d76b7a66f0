// The process runner's Windows road, with real child processes (process_helper_windows.exe):
// pipes, the output bound, standard input, the environment and folder of the child, argument
// quoting, time-outs that end the whole job, and the shell through cmd.
#include "platform/process.h"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/temp_dir.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

const std::string HELPER = fs::path(OSTREL_TEST_PROCESS_HELPER).make_preferred().string();

// The pid a sleeper wrote, waiting for the file for up to 10 s; 0 when none came.
DWORD written_pid(const fs::path& file) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(file);
    DWORD pid = 0;
    if (in >> pid && pid != 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// Whether the process ends within the wait (true also when it is gone already).
bool ends_within(DWORD pid, DWORD milliseconds) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return true;
  const bool ended = WaitForSingleObject(process, milliseconds) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

void end_process(DWORD pid) {
  if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
    TerminateProcess(process, 1);
    CloseHandle(process);
  }
}

TEST(WindowsProcess, OutputStreamsAndExitCodes) {
  ProcessResult printed = run_process({HELPER, "print", "merhaba"});
  EXPECT_TRUE(printed.ok()) << printed.error;
  EXPECT_EQ(printed.out, "merhaba");
  EXPECT_EQ(printed.err, "");

  ProcessResult errors = run_process({HELPER, "stderr", "hata"});
  EXPECT_EQ(errors.out, "");
  EXPECT_EQ(errors.err, "hata");

  ProcessResult failed = run_process({HELPER, "exit", "3"});
  EXPECT_TRUE(failed.started);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.exit_code, 3);

  ProcessResult missing = run_process({"ostrel-no-such-program-here"});
  EXPECT_FALSE(missing.started);
  EXPECT_NE(missing.error.find("ostrel-no-such-program-here"), std::string::npos) << missing.error;
}

TEST(WindowsProcess, OutputBeyondTheBoundIsReadAndDropped) {
  ProcessOptions options;
  options.output_limit = 1000;
  // Far more than a pipe holds: a child that blocked on a full pipe would never end.
  ProcessResult result = run_process({HELPER, "bytes", "3000000"}, options);
  EXPECT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.out, std::string(1000, 'x'));
  EXPECT_TRUE(result.output_truncated);

  ProcessResult whole = run_process({HELPER, "bytes", "300000"});
  EXPECT_EQ(whole.out.size(), 300000u);
  EXPECT_FALSE(whole.output_truncated);
}

// A child gets its own three pipe ends and nothing else this process holds, though the runner
// must start it with inheritance on: an inheritable handle of this process (here an event; in
// use, the pipe ends of another command started at the same moment from another thread) would
// otherwise reach it, and a child holding another command's pipe keeps that command's output or
// input from ending.
TEST(WindowsProcess, AChildInheritsOnlyItsOwnPipes) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE other = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
  ASSERT_NE(other, nullptr);
  const std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(other));
  for (bool restricted : {false, true}) {
    SCOPED_TRACE(restricted ? "restricted token" : "plain");
    ProcessOptions options;
    options.restricted_token = restricted;
    const ProcessResult result = run_process({HELPER, "handle", value}, options);
    ASSERT_TRUE(result.ok()) << result.error << result.err;
    EXPECT_EQ(result.out, "absent");
  }
  CloseHandle(other);
}

TEST(WindowsProcess, StandardInputEnvironmentAndFolder) {
  ProcessOptions options;
  std::string text(500000, 'a');  // larger than the pipe: written while the output is read
  text += "ğüşiöç";
  options.stdin_text = text;
  ProcessResult echoed = run_process({HELPER, "cat"}, options);
  EXPECT_TRUE(echoed.ok()) << echoed.error;
  EXPECT_EQ(echoed.out, text);

  // No standard input: the child reads end of file at once instead of waiting.
  ProcessResult empty = run_process({HELPER, "cat"});
  EXPECT_TRUE(empty.ok());
  EXPECT_EQ(empty.out, "");

  testing::ScopedEnv env;
  env.set("OSTREL_PROCESS_TEST", "inherited");
  ProcessOptions extra;
  extra.extra_env = {{"ostrel_process_test", "given"}};  // Windows names are case-blind
  EXPECT_EQ(run_process({HELPER, "env", "OSTREL_PROCESS_TEST"}, extra).out, "given");
  EXPECT_EQ(run_process({HELPER, "env", "OSTREL_PROCESS_TEST"}).out, "inherited");
  EXPECT_STREQ(std::getenv("OSTREL_PROCESS_TEST"), "inherited");  // the parent's stays as it was

  testing::TempDir temp;
  ProcessOptions in_folder;
  in_folder.cwd = temp.path();
  ProcessResult folder = run_process({HELPER, "cwd"}, in_folder);
  EXPECT_TRUE(fs::equivalent(fs::path(folder.out), temp.path())) << folder.out;
}

// Each argument reaches the child as it was given, whatever it holds.
TEST(WindowsProcess, ArgumentsArriveUnchanged) {
  const std::vector<std::string> hostile = {
      "plain",
      "with blank",
      "",
      R"(quote"inside)",
      R"(trailing\)",
      R"(two\\)",
      R"(back\"quote)",
      "a&b|c",
      "<in> >out ^caret%PATH%",
      "tab\there",
      R"(C:\Program Files\x\)",
      "ünïcödé ğış",
  };
  std::vector<std::string> argv = {HELPER, "args"};
  argv.insert(argv.end(), hostile.begin(), hostile.end());
  ProcessResult result = run_process(argv);
  ASSERT_TRUE(result.ok()) << result.error;
  std::string expected;
  for (const std::string& arg : hostile) expected += "[" + arg + "]\n";
  std::string out = result.out;
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
  EXPECT_EQ(out, expected);
}

// A time-out ends the child and whatever it started (the job object), not the child alone.
TEST(WindowsProcess, TimeOutEndsTheWholeJob) {
  testing::TempDir temp;
  const fs::path pid_file = temp / "sleeper.pid";
  ProcessOptions options;
  options.timeout = std::chrono::milliseconds(3000);
  ProcessResult result = run_process({HELPER, "holder", pid_file.string()}, options);
  EXPECT_TRUE(result.started);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.exit_code, -1);
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.out.substr(0, 5), "ready") << "the child did not get as far as starting its own";
  const DWORD sleeper = written_pid(pid_file);
  ASSERT_NE(sleeper, 0u);
  EXPECT_TRUE(ends_within(sleeper, 5000)) << "the grandchild outlived the time-out";
  end_process(sleeper);
}

TEST(WindowsProcess, EndingTheGroupOnExitTakesWhatTheCommandLeftRunning) {
  for (const bool end_group : {true, false}) {
    testing::TempDir temp;
    const fs::path pid_file = temp / "sleeper.pid";
    ProcessOptions options;
    options.new_process_group = true;
    options.end_group_on_exit = end_group;
    ProcessResult result = run_process({HELPER, "starter", pid_file.string()}, options);
    EXPECT_TRUE(result.ok()) << result.error;
    const DWORD sleeper = written_pid(pid_file);
    ASSERT_NE(sleeper, 0u);
    if (end_group) {
      EXPECT_TRUE(ends_within(sleeper, 5000)) << "left running although the group was to end";
    } else {
      EXPECT_FALSE(ends_within(sleeper, 200)) << "ended although nothing asked for it";
    }
    end_process(sleeper);
  }
}

TEST(WindowsProcess, ShellCommandsRunThroughCmd) {
  ProcessResult echoed = run_shell_command("echo merhaba");
  EXPECT_TRUE(echoed.ok()) << echoed.error;
  EXPECT_EQ(testing::trim_newline(echoed.out), "merhaba");

  EXPECT_EQ(run_shell_command("exit /b 5").exit_code, 5);

  // A quoted program followed by quoted arguments: cmd /s keeps the line as it stands.
  ProcessResult quoted = run_shell_command("\"" + HELPER + "\" args \"a b\" c");
  EXPECT_TRUE(quoted.ok()) << quoted.err;
  std::string out = quoted.out;
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
  EXPECT_EQ(out, "[a b]\n[c]\n");

  ProcessOptions options;
  options.timeout = std::chrono::milliseconds(2000);
  testing::TempDir temp;
  const fs::path pid_file = temp / "sleeper.pid";
  ProcessResult held = run_shell_command("\"" + HELPER + "\" holder \"" + pid_file.string() + "\"", options);
  EXPECT_TRUE(held.timed_out);
  const DWORD sleeper = written_pid(pid_file);
  ASSERT_NE(sleeper, 0u);
  EXPECT_TRUE(ends_within(sleeper, 5000)) << "cmd's grandchild outlived the time-out";
  end_process(sleeper);
}

TEST(WindowsProcess, ChildProcessKillEndsItsGroup) {
  testing::TempDir temp;
  const fs::path pid_file = temp / "sleeper.pid";
  std::optional<ChildProcess> child = ChildProcess::spawn({HELPER, "holder", pid_file.string()}, true);
  ASSERT_TRUE(child.has_value());
  const DWORD sleeper = written_pid(pid_file);
  ASSERT_NE(sleeper, 0u);
  EXPECT_TRUE(child->running());
  child->kill();
  EXPECT_TRUE(child->wait_for(std::chrono::seconds(5)).has_value());
  EXPECT_FALSE(child->running());
  EXPECT_TRUE(ends_within(sleeper, 5000)) << "the group's second process outlived kill()";
  end_process(sleeper);

  std::optional<ChildProcess> quick = ChildProcess::spawn({HELPER, "exit", "4"}, false);
  ASSERT_TRUE(quick.has_value());
  EXPECT_EQ(quick->wait_for(std::chrono::seconds(5)), std::optional<int>(4));
  EXPECT_FALSE(ChildProcess::spawn({"ostrel-no-such-program-here"}, false).has_value());
}

TEST(WindowsProcess, DetachedProgramsStartOrSayWhyNot) {
  testing::TempDir temp;
  const fs::path pid_file = temp / "sleeper.pid";
  EXPECT_EQ(start_detached({HELPER, "sleeper", pid_file.string()}), "");
  const DWORD sleeper = written_pid(pid_file);
  EXPECT_NE(sleeper, 0u);
  end_process(sleeper);
  EXPECT_NE(start_detached({"ostrel-no-such-program-here"}), "");
}

// A program is looked up on PATH only: not in the working folder, where anything downloaded
// could stand under a well-known name.
TEST(WindowsProcess, ProgramsAreFoundOnPathNotInTheWorkingFolder) {
  testing::TempDir on_path;
  testing::TempDir working;
  fs::copy_file(HELPER, on_path / "ostrel-path-probe.exe");
  fs::copy_file(HELPER, working / "ostrel-cwd-probe.exe");
  testing::ScopedEnv env;
  const char* path = std::getenv("PATH");
  env.set("PATH", on_path.path().string() + ";" + (path != nullptr ? path : ""));
  const fs::path before = fs::current_path();
  fs::current_path(working.path());
  const std::optional<fs::path> found = find_executable("ostrel-path-probe");
  const std::optional<fs::path> planted = find_executable("ostrel-cwd-probe");
  fs::current_path(before);
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(fs::equivalent(*found, on_path / "ostrel-path-probe.exe"));
  EXPECT_FALSE(planted.has_value()) << *planted;
}

// CreateProcess runs a .bat or .cmd file through cmd, which reads the command line by its own
// rules: an argument quoted for the C runtime could end cmd's quoting and add a command, and the
// script re-reads what %1 expands to. Arguments cmd can take whole arrive whole; the others are
// refused before anything starts.
TEST(WindowsProcess, BatchFilesGetArgumentsNotCommands) {
  testing::TempDir temp;
  const fs::path marker = temp / "injected.txt";
  for (const char* name : {"show.cmd", "SHOW.BAT"}) {
    const fs::path script = temp / name;
    testing::write_text(script, "@echo off\r\necho [%~1][%~2]\r\n");
    const std::vector<std::pair<std::string, std::string>> whole = {
        {"a b", "[a b][]"},
        {"C:\\Program Files (x86)\\App", "[C:\\Program Files (x86)\\App][]"},
        {"ends in a backslash\\", "[ends in a backslash\\][]"},
        {"", "[][]"},
    };
    for (const auto& [argument, shown] : whole) {
      ProcessResult result = run_process({script.string(), argument});
      EXPECT_TRUE(result.ok()) << argument << ": " << result.error << result.err;
      EXPECT_EQ(testing::trim_newline(result.out), shown) << argument;
    }
    ProcessResult two = run_process({script.string(), "bir", "iki uc"});
    EXPECT_EQ(testing::trim_newline(two.out), "[bir][iki uc]") << two.error << two.err;

    const std::string target = marker.string();
    for (const std::string& hostile : std::vector<std::string>{
             "\"&echo x>\"" + target, "x\\\" & echo x > \"" + target, "x\" & echo x > \"" + target,
             "a&echo x>" + target, "a|echo x>" + target, "a>" + target, std::string("a^&b"), std::string("%PATH%"),
             std::string("!PATH!"), std::string("a\nb"), std::string("a\r\necho x>") + target}) {
      for (const std::vector<std::string>& argv : {std::vector<std::string>{script.string(), hostile},
                                                   std::vector<std::string>{script.string(), "safe", hostile}}) {
        ProcessResult result = run_process(argv);
        EXPECT_FALSE(result.started) << hostile << " reached the script: " << result.out;
        EXPECT_FALSE(result.error.empty()) << hostile;
        EXPECT_FALSE(fs::exists(marker)) << hostile << " ran a command";
      }
      EXPECT_FALSE(start_detached_watched({script.string(), hostile}, std::chrono::milliseconds(0)).error.empty())
          << hostile;
      EXPECT_FALSE(ChildProcess::spawn({script.string(), hostile}, false).has_value()) << hostile;
    }
  }
}

}  // namespace
}  // namespace ostrel
