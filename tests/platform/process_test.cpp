/*
 * Starts real children such as sh, cat and sleep and checks what the process layer reports about
 * them, from captured output and exit codes to time-outs, environment and detachment. Small
 * builders fill in one or two options for a run, and each result is then compared field by field.
 * Where a process may outlive the call, its pid travels back through captured output or a file and
 * is looked up in /proc. Time limits sit well below the length of the sleeps involved, so that
 * waiting for the wrong process shows up as a failure. Tests that change the working folder or
 * start long sleeps must put back or end what they touched.
 */
#include "platform/process.h"

#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/temp_dir.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::TempDir;

ProcessOptions with_input(std::string text, std::chrono::milliseconds timeout = 0ms) {
  ProcessOptions options;
  options.stdin_text = std::move(text);
  options.timeout = timeout;
  return options;
}

ProcessOptions with_timeout(std::chrono::milliseconds timeout, bool new_group = false) {
  ProcessOptions options;
  options.timeout = timeout;
  options.new_process_group = new_group;
  return options;
}

ProcessOptions in_folder(const fs::path& folder) {
  ProcessOptions options;
  options.cwd = folder;
  return options;
}

// A process counts as gone when it no longer exists or is a zombie waiting for a reaper
// (containers often have none at pid 1).
bool process_gone(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The line reads like "42 (sh) Z 1 ...", and the name in parentheses may itself contain a ')',
  // so the search runs from the end. Here the last ')' is at index 6 and the state letter two
  // places on, at index 8.
  size_t close_paren = content.rfind(')');
  // Content without a complete state field counts as still running, so a waiting caller simply
  // looks again.
  return close_paren != std::string::npos && close_paren + 2 < content.size() && content[close_paren + 2] == 'Z';
}

bool wait_until_gone(long pid, std::chrono::milliseconds timeout = 5s) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look after the deadline catches a process that ended during the final sleep, and
  // makes a zero timeout still check once.
  return process_gone(pid);
}

TEST(RunProcess, ExitCodesAndCapturedOutput) {
  struct Case {
    std::vector<std::string> argv;
    int exit_code;
    std::string out;
    std::string err;
  };
  // The last row passes quotes and $HOME as plain argument text: any shell on the way would expand
  // or strip them, and the output would differ from what was given.
  const Case cases[] = {
      {{"true"}, 0, "", ""},
      {{"sh", "-c", "exit 3"}, 3, "", ""},
      {{"sh", "-c", "printf 'çıktı\\n'; printf hata >&2; exit 1"}, 1, "çıktı\n", "hata"},
      {{"printf", "%s|%s", "a b", "'\"$HOME\""}, 0, "a b|'\"$HOME\"", ""},  // no shell in between
  };
  for (const Case& c : cases) {
    ProcessResult result = run_process(c.argv);
    EXPECT_TRUE(result.started) << c.argv.back();
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.argv.back();
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    // A nonzero exit makes ok() false while started stays true, so callers can tell a failed
    // command from one that never ran.
    EXPECT_EQ(result.ok(), c.exit_code == 0);
  }
}

TEST(RunProcess, KilledBySignalReportsMinusOne) {
  // $$ is the shell's own pid, so the shell kills itself and leaves no exit code. The expected -1
  // cannot be confused with a real one, since those run from 0 to 255.
  ProcessResult result = run_process({"sh", "-c", "kill -KILL $$"});
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exit_code, -1);
  EXPECT_FALSE(result.ok());
}

TEST(RunProcess, ProgramThatCannotStart) {
  TempDir temp;
  ProcessResult missing = run_process({"ostrel-no-such-program"});
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.error.empty());
  EXPECT_FALSE(missing.ok());

  // Mode 0644 has no execute bit for anyone, so the start is refused even for root.
  fs::path not_executable = temp / "script.sh";
  testing::write_text(not_executable, "#!/bin/sh\necho hi\n");
  ::chmod(not_executable.c_str(), 0644);
  ProcessResult refused = run_process({not_executable.string()});
  EXPECT_FALSE(refused.started);
  EXPECT_FALSE(refused.error.empty());

  // This file does have its execute bit, so looking at permissions finds nothing wrong. The kernel
  // fails only at exec, when the interpreter is missing, and that late failure must still come
  // back as "not started" and not as an exit code.
  fs::path bad_interpreter = temp / "bad.sh";
  testing::write_text(bad_interpreter, "#!/ostrel/missing/interpreter\n");
  ::chmod(bad_interpreter.c_str(), 0755);
  ProcessResult exec_failed = run_process({bad_interpreter.string()});
  EXPECT_FALSE(exec_failed.started);
  EXPECT_FALSE(exec_failed.error.empty());

  EXPECT_FALSE(run_process({}).started);
}

// The descriptors handed over reach the child under their numbers; more than it can take
// stop the start rather than leaving some of them out.
TEST(RunProcess, InheritedDescriptorsReachTheChildOrNothingStarts) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ProcessOptions options;
  // Each pair is the descriptor here, then the number it gets in the child: the pipe's write end
  // becomes 5, which the script writes to.
  options.inherit_fds = {{fds[1], 5}};
  ProcessResult wrote = run_process({"/bin/sh", "-c", "printf handed >&5"}, options);
  ::close(fds[1]);
  EXPECT_EQ(wrote.exit_code, 0);
  char buffer[16] = {};
  // This process has closed its write end by now, so a child that wrote nothing gives 0 here
  // instead of a read that blocks. The six bytes of "handed" wait in the pipe after the child has
  // ended.
  EXPECT_EQ(::read(fds[0], buffer, sizeof buffer), 6);
  EXPECT_EQ(std::string(buffer), "handed");
  ::close(fds[0]);

  ProcessOptions too_many;
  // Targets 3 to 11 make nine entries, all from an open descriptor, so their number is the only
  // thing to object to. The command itself would exit with 0 if it were started.
  for (int target = 3; target < 12; ++target) too_many.inherit_fds.emplace_back(STDERR_FILENO, target);
  ProcessResult refused = run_process({"/bin/sh", "-c", "exit 0"}, too_many);
  EXPECT_FALSE(refused.started);
  EXPECT_FALSE(refused.error.empty());
}

TEST(RunProcess, StandardInputIsWrittenAndClosed) {
  // cat ends only at end of input, so the call returning at all shows that the pipe was closed
  // after the text.
  ProcessResult small = run_process({"cat"}, with_input("merhaba\nдунья"));
  EXPECT_EQ(small.out, "merhaba\nдунья");

  // More than any pipe buffer in both directions: reading and writing must interleave.
  std::string big(std::size_t{3} * 1024 * 1024, 'q');
  // Writing all 3 MiB before reading would deadlock: cat would block on its full output and stop
  // taking input. The 60 s limit turns such a hang into a failed check.
  ProcessResult large = run_process({"cat"}, with_input(big, 60s));
  EXPECT_TRUE(large.ok());
  EXPECT_EQ(large.out.size(), big.size());

  // A child that never reads its input must not block or kill us (EPIPE, not SIGPIPE).
  ProcessResult ignores = run_process({"true"}, with_input(big, 30s));
  EXPECT_TRUE(ignores.ok());

  // Without stdin_text the child reads an empty input instead of the terminal.
  ProcessResult no_input = run_process({"cat"}, with_timeout(10s));
  EXPECT_TRUE(no_input.ok());
  EXPECT_EQ(no_input.out, "");
}

TEST(RunProcess, TimeOutKillsTheChild) {
  // The script uses exec so that sleep takes over the shell's pid. Without it, killing the shell
  // alone could leave a sleep behind, since no new group is asked for here.
  auto start = Clock::now();
  // What the child wrote before the time-out is kept.
  ProcessResult result = run_process({"sh", "-c", "echo partial; printf oops >&2; exec sleep 30"}, with_timeout(3s));
  EXPECT_TRUE(result.started);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.exit_code, -1);
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.out, "partial\n");
  EXPECT_EQ(result.err, "oops");
  // 20 s lies between the 3 s time-out and the 30 s sleep, which leaves room for a slow machine
  // but fails if the call waited for the sleep to finish.
  EXPECT_LT(Clock::now() - start, 20s);
}

TEST(RunProcess, TimeOutKillsTheWholeNewGroup) {
  // The shell starts a grandchild that would outlive the shell; the group kill takes both.
  ProcessResult result = run_process({"sh", "-c", "sleep 60 & echo $!; wait"}, with_timeout(500ms, /*new_group=*/true));
  // This must hold before the pid is parsed. The shell stays in wait, so only the time-out can end
  // the run, and the pid it echoed earlier is in the kept output.
  ASSERT_TRUE(result.timed_out);
  long grandchild = std::stol(result.out);
  EXPECT_TRUE(wait_until_gone(grandchild)) << "grandchild " << grandchild << " survived";
}

TEST(RunProcess, DoesNotWaitForADaemonHoldingTheOutput) {
  // Launchers often leave a background process that keeps our pipe open after they exit.
  auto start = Clock::now();
  // The shell exits at once, but the sleep inherits its standard output, so end of file would come
  // only after 30 s. The call has to finish on the shell's exit, and both the 20 s time-out and
  // the 15 s check below are shorter than that sleep.
  ProcessResult result = run_process({"sh", "-c", "sleep 30 & echo $!"}, with_timeout(20s));
  EXPECT_TRUE(result.ok());
  EXPECT_FALSE(result.timed_out);
  EXPECT_LT(Clock::now() - start, 15s);
  // The sleep is meant to survive the call, so the test ends it by pid.
  long daemon = std::stol(result.out);
  ::kill(static_cast<pid_t>(daemon), SIGKILL);
}

TEST(RunProcess, WorkingFolderAndShell) {
  TempDir temp;
  ProcessResult pwd = run_process({"pwd"}, in_folder(temp.path()));
  // Both sides are made canonical because the temporary folder may be reached through a symbolic
  // link, which pwd may print resolved.
  EXPECT_EQ(fs::canonical(testing::trim_newline(pwd.out)), fs::canonical(temp.path()));

  // Arithmetic and a pipe need a real shell: 2 + 3 gives 5, and tr turns it into 7.
  ProcessResult shell = run_shell_command("echo $((2 + 3)) | tr 5 7");
  EXPECT_EQ(shell.out, "7\n");
  ProcessResult missing_dir = run_process({"pwd"}, in_folder(temp / "missing"));
  EXPECT_FALSE(missing_dir.started);

  // A relative program path means the caller's folder, not the child's working folder.
  fs::create_directories(temp / "tools");
  testing::write_text(temp / "tools" / "hello.sh", "#!/bin/sh\necho hello\n");
  ::chmod((temp / "tools" / "hello.sh").c_str(), 0755);
  fs::create_directories(temp / "elsewhere");
  // The working folder belongs to the whole process, so it is restored right after the run, ahead
  // of the checks. The script exists under temp/tools but not under temp/elsewhere, so a path
  // resolved in the child's folder would not be found.
  fs::path before = fs::current_path();
  fs::current_path(temp.path());
  ProcessResult relative = run_process({"./tools/hello.sh"}, in_folder(temp / "elsewhere"));
  fs::current_path(before);
  EXPECT_TRUE(relative.ok()) << relative.error;
  EXPECT_EQ(relative.out, "hello\n");
}

TEST(RunProcess, ExtraEnvironmentIsTheChildsAlone) {
  testing::ScopedEnv env;
  env.set("OSTREL_PROCESS_TEST_KEPT", "inherited");
  env.set("OSTREL_PROCESS_TEST_REPLACED", "old");
  ProcessOptions options;
  // The value "a=b" holds an equals sign of its own: only the first one in an environment entry
  // separates name from value.
  options.extra_env = {{"OSTREL_PROCESS_TEST_REPLACED", "new value"}, {"OSTREL_PROCESS_TEST_ADDED", "a=b"}};
  const ProcessResult run = run_shell_command(
      "printf '%s|%s|%s|' \"$OSTREL_PROCESS_TEST_KEPT\" \"$OSTREL_PROCESS_TEST_REPLACED\" "
      "\"$OSTREL_PROCESS_TEST_ADDED\";"
      " env | grep -c '^OSTREL_PROCESS_TEST_REPLACED='",
      options);
  // The final 1 is grep's count of entries for the replaced name. Appending the new value beside
  // the old one would make it 2, even if the shell happened to show the right value.
  EXPECT_EQ(run.out, "inherited|new value|a=b|1\n") << "one entry per name, the given value winning";
  EXPECT_STREQ(std::getenv("OSTREL_PROCESS_TEST_REPLACED"), "old");
  EXPECT_EQ(std::getenv("OSTREL_PROCESS_TEST_ADDED"), nullptr);
}

// The program's own variables (its sound routing) stay its own: every way of starting a child
// hands over the values the program was started with, except for the players of its own sounds.
TEST(ProgramVariables, ChildrenSeeTheValuesTheProgramStartedWith) {
  testing::ScopedEnv env;
  env.set("OSTREL_PROCESS_TEST_OWN_HAD", "the user's");
  env.unset("OSTREL_PROCESS_TEST_OWN_NEW");
  // The two lines above must come first: what a name held before this call, including being unset,
  // is what children are expected to see.
  set_program_variable("OSTREL_PROCESS_TEST_OWN_HAD", "ours");
  set_program_variable("OSTREL_PROCESS_TEST_OWN_NEW", "ours too");
  EXPECT_STREQ(std::getenv("OSTREL_PROCESS_TEST_OWN_HAD"), "ours");
  EXPECT_STREQ(std::getenv("OSTREL_PROCESS_TEST_OWN_NEW"), "ours too");

  TempDir temp;
  const std::string report = (temp / "seen").string();
  // ${NAME-unset} prints "unset" only for a missing variable, so an empty one would look
  // different. The report is written under another name and then moved, so the polling below never
  // reads half of it.
  const std::string script =
      "printf '%s|%s' \"$OSTREL_PROCESS_TEST_OWN_HAD\" \"${OSTREL_PROCESS_TEST_OWN_NEW-unset}\" > '" + report +
      ".tmp'; mv '" + report + ".tmp' '" + report + "'";
  const std::vector<std::string> argv = {"sh", "-c", script};
  // The old report is removed first so that one road cannot pass on the output of the road before
  // it. Some roads return before the script has finished, hence the wait of up to 10 s, and
  // "(nothing)" stands for a script that never reported.
  const auto seen_by = [&](const std::function<void()>& start) {
    fs::remove(report);
    start();
    const auto deadline = Clock::now() + 10s;
    while (!fs::exists(report) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return fs::exists(report) ? testing::read_text(report) : std::string("(nothing)");
  };
  // An ASSERT inside start leaves only that lambda. The road then also fails its comparison, with
  // its name in the message.
  struct Road {
    const char* name;
    std::function<void()> start;
    std::string expected;
  };
  const std::vector<Road> roads = {
      {"run_process", [&] { run_process(argv); }, "the user's|unset"},
      {"run_process with extra_env",
       [&] {
         ProcessOptions options;
         options.extra_env = {{"OSTREL_PROCESS_TEST_OWN_NEW", "given"}};
         run_process(argv, options);
       },
       "the user's|given"},
      {"start_detached", [&] { start_detached(argv); }, "the user's|unset"},
      {"start_detached_watched", [&] { start_detached_watched(argv, 50ms); }, "the user's|unset"},
      {"ChildProcess", [&] { ASSERT_TRUE(ChildProcess::spawn(argv, false)); }, "the user's|unset"},
      {"ChildProcess with the program's variables", [&] { ASSERT_TRUE(ChildProcess::spawn(argv, false, false, true)); },
       "ours|ours too"},
  };
  for (const Road& road : roads) EXPECT_EQ(seen_by(road.start), road.expected) << road.name;

  // nullptr unsets the variable in this process, and children still get the starting values
  // afterwards.
  set_program_variable("OSTREL_PROCESS_TEST_OWN_NEW", nullptr);
  EXPECT_EQ(std::getenv("OSTREL_PROCESS_TEST_OWN_NEW"), nullptr);
  EXPECT_EQ(seen_by([&] { run_process(argv); }), "the user's|unset");
}

TEST(FindExecutable, SearchesPath) {
  TempDir temp;
  testing::ScopedEnv env;
  fs::path fake = temp / "ostrel-fake-tool";
  testing::write_text(fake, "#!/bin/sh\necho fake \"$@\"\n");
  ::chmod(fake.c_str(), 0755);
  testing::write_text(temp / "not-executable", "x");
  // The temporary folder comes first, and the system folders stay so that sh can still be found.
  env.set("PATH", temp.path().string() + ":/usr/bin:/bin");

  EXPECT_EQ(find_executable("ostrel-fake-tool"), fake);
  // The file exists in a PATH folder, so the name alone is not enough for a match.
  EXPECT_FALSE(find_executable("not-executable").has_value());
  EXPECT_FALSE(find_executable("ostrel-no-such-program").has_value());
  EXPECT_TRUE(find_executable("sh").has_value());
  // Running by bare name follows the PATH just set in this process.
  EXPECT_EQ(run_process({"ostrel-fake-tool", "a"}).out, "fake a\n");
}

TEST(ChildProcess, RunsSignalsAndReaps) {
  auto child = ChildProcess::spawn({"sleep", "30"}, false);
  ASSERT_TRUE(child.has_value());
  EXPECT_GT(child->pid(), 0);
  EXPECT_TRUE(child->running());
  // An empty result means the child is still running after the wait, and it can be waited for
  // again.
  EXPECT_FALSE(child->wait_for(50ms).has_value());
  child->terminate();
  // Only the presence of a status is checked, not its value, because the child ended by a signal.
  // This wait also reaps it, which running() and kill() below depend on.
  EXPECT_TRUE(child->wait_for(5s).has_value());
  EXPECT_FALSE(child->running());
  child->kill();  // after reaping: nothing is signalled

  auto quick = ChildProcess::spawn({"sh", "-c", "exit 7"}, false);
  ASSERT_TRUE(quick.has_value());
  EXPECT_EQ(quick->wait_for(5s), std::optional<int>(7));

  EXPECT_FALSE(ChildProcess::spawn({"ostrel-no-such-player"}, false).has_value());
}

TEST(ChildProcess, GroupSignalReachesGrandchildren) {
  TempDir temp;
  fs::path pid_file = temp / "pid";
  std::string script = "sleep 60 & echo $! > '" + pid_file.string() + "'; wait";
  auto player = ChildProcess::spawn({"sh", "-c", script}, true);
  ASSERT_TRUE(player.has_value());
  // The loop waits for content, not for the file to exist, because the shell creates the file
  // before echo writes the pid into it.
  auto deadline = Clock::now() + 5s;
  while (testing::read_text(pid_file).empty() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  long grandchild = std::stol(testing::read_text(pid_file));

  // Control of the group must move with the object: the kill goes through the new owner and still
  // has to reach the sleep as well as the shell.
  ChildProcess moved = std::move(*player);
  moved.kill();
  EXPECT_TRUE(moved.wait_for(5s).has_value());
  EXPECT_TRUE(wait_until_gone(grandchild)) << "grandchild " << grandchild << " survived";
}

TEST(RunProcess, SafeFromManyThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 10; ++round) {
        // The second "sh" becomes $0 and the thread's number becomes $1. Each thread accepts only
        // its own number, so output crossing between simultaneous runs lowers the count.
        ProcessResult result = run_process({"sh", "-c", "echo $1", "sh", std::to_string(i)}, with_timeout(20s));
        if (result.ok() && result.out == std::to_string(i) + "\n") ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 threads with 10 rounds each give 80, read after every thread has been joined.
  EXPECT_EQ(good.load(), 80);
}

TEST(StartDetached, ProgramRunsOnItsOwnAfterTheCallReturns) {
  TempDir temp;
  const fs::path report = temp / "report";
  const fs::path release = temp / "release";
  // The program reports who it is, then stays until the test lets it go.
  const std::string script = "echo \"$$ $(ps -o sid= -p $$) $(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1)\" > '" +
                             report.string() + ".tmp'; mv '" + report.string() + ".tmp' '" + report.string() +
                             "'; while [ ! -e '" + release.string() + "' ]; do sleep 0.02; done";
  // An empty string means the start succeeded. The extra argument becomes the script's $0, so its
  // blanks and $(x) must pass without being split or run.
  ASSERT_EQ(start_detached({"sh", "-c", script, "arg with blanks; $(x)"}), "");
  const auto deadline = Clock::now() + 10s;
  while (!fs::exists(report) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  std::istringstream fields(testing::read_text(report));
  long pid = 0;
  long sid = 0;
  std::string in;
  std::string out;
  fields >> pid >> sid >> in >> out;
  // If no report came, pid is still 0. Stopping here matters because waitpid would take 0 to mean
  // any child in this process group.
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(process_gone(pid));  // still running although the call returned
  // A session of its own keeps the program apart from this process's terminal.
  EXPECT_NE(sid, static_cast<long>(::getsid(0)));
  EXPECT_EQ(in, "/dev/null");
  EXPECT_EQ(out, "/dev/null");
  int status = 0;
  EXPECT_EQ(::waitpid(static_cast<pid_t>(pid), &status, WNOHANG), -1);  // not our child: nothing to reap here
  // The script loops until this file exists, so creating it is what lets the program end.
  std::ofstream(release.string()) << "go";
  EXPECT_TRUE(wait_until_gone(pid));
}

TEST(StartDetached, ProgramsThatCannotStartAreReported) {
  TempDir temp;
  const fs::path plain = temp / "plain.sh";
  std::ofstream(plain.string()) << "#!/bin/sh\n";
  EXPECT_NE(start_detached({"ostrel-no-such-program"}), "");
  // The file was created without an execute bit, so it is found but cannot be run. The caller must
  // get a reason for that just as for a missing program or an empty command.
  EXPECT_NE(start_detached({plain.string()}), "");
  EXPECT_NE(start_detached({}), "");
}

}  // namespace
}  // namespace ostrel
