// shell_run against real child processes inside the real sandbox: the guard, the output rules,
// the time-out and the bounds, and what the sandbox stops. Scratch folders live below the
// test's working folder (the build folder), not in /tmp: a sandboxed command sees a private /tmp,
// so files there would prove nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "platform/process.h"
#include "tool_test_support.h"
#include "tools/shell_runner.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* REFUSED_PREFIX_TEXT =
    "Güvenlik: Dosya veya yetki değiştiren komutlar doğrudan çalıştırılmıyor. Daha güvenli ve dar kapsamlı bir komut "
    "dene.";

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A sleep command no other process on the machine runs: its length holds `n` and this test's
// pid, so a copy of the suite running beside this one (another checkout, a repeat) never
// counts as a process this test left behind.
std::string sleeper(int n) { return "sleep " + std::to_string(n) + std::to_string(::getpid()); }

// A file of /proc/<pid>: empty when the process ended meanwhile (the read then fails with
// ESRCH, which the stream library throws).
std::string proc_text(const fs::path& path) {
  try {
    return testing::read_text(path);
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// Pids of the processes whose command line holds `needle`, this test's own excepted.
std::vector<long> processes_with(const std::string& needle) {
  std::vector<long> found;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::stol(name);
    if (pid == ::getpid()) continue;
    std::string cmdline = proc_text(entry.path() / "cmdline");
    for (char& c : cmdline) {
      if (c == '\0') c = ' ';
    }
    const std::string stat = proc_text(entry.path() / "stat");
    const std::size_t paren = stat.rfind(')');
    const bool zombie = paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
    if (!zombie && cmdline.find(needle) != std::string::npos) found.push_back(pid);
  }
  return found;
}

// Every entry below `root`: kind, mode, size, link target, content and modification time.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& path = it->path();
    const fs::file_status status = fs::symlink_status(path, ec);
    std::string facts =
        std::to_string(static_cast<int>(status.type())) + " " + std::to_string(static_cast<int>(status.permissions()));
    if (fs::is_symlink(status)) {
      facts += " -> " + fs::read_symlink(path, ec).string();
    } else if (fs::is_regular_file(status)) {
      facts += " " + testing::read_text(path) + " " +
               std::to_string(fs::last_write_time(path, ec).time_since_epoch().count());
    }
    entries[fs::relative(path, root).string()] = facts;
  }
  return entries;
}

class ShellRun : public ::testing::Test {
 protected:
  ShellRun()
      : dir_(fs::current_path()),
        path_("PATH", (dir_.path() / "bin").string() + ":/usr/bin:/bin"),
        home_("HOME", (dir_.path() / "home").string()),
        appdata_("APPDATA", (dir_.path() / "appdata").string()) {
    dir_.command("bin/RM", "echo \"RM ran: $*\"");
    dir_.command("bin/git", "echo \"git ran: $*\"");
    dir_.write("listing/marker-file.txt", "x");
  }
  TempDir dir_;
  ScopedEnv path_;
  ScopedEnv home_;
  ScopedEnv appdata_;
};

TEST_F(ShellRun, GuardAndOutputRules) {
  const std::string listing = (dir_.path() / "listing").string();
  struct Case {
    std::string command;
    std::string expected;  // the whole answer, or with `contains` a part of it
    bool contains = false;
  };
  const Case cases[] = {
      {"ls -la " + listing, "marker-file.txt", true},
      {"rm file.txt", REFUSED_PREFIX_TEXT},
      {"   sudo ls", REFUSED_PREFIX_TEXT},
      {"chmod +x a", REFUSED_PREFIX_TEXT},
      {"RM file.txt", "RM ran: file.txt"},  // the prefix rule is case-sensitive
      // The lists match words: "del " inside "model ", "halt" inside "asphalted" are no match.
      {"echo model 3", "model 3"},
      {"echo asphalted road", "asphalted road"},
      {"git log --format=short", "git ran: log --format=short"},
      {"echo halt", "Güvenlik: Bu komut engellendi → halt"},
      {"/sbin/halt -p", "Güvenlik: Bu komut engellendi → halt"},
      {"mkfs.ext4 /dev/sda1", "Güvenlik: Bu komut engellendi → mkfs"},
      {"SHUTDOWN -h now", "Güvenlik: Bu komut engellendi → shutdown"},
      {"echo x; sudo rm -rf /", "Güvenlik: Bu komut engellendi → rm -rf /"},  // the first entry wins
      {"echo x; sudo rm -rf ~", "Güvenlik: Bu komut engellendi → sudo rm -rf"},
      {"echo hi >: file", "Güvenlik: Bu komut engellendi → >:"},
      {"dd if=/dev/zero of=x", "Güvenlik: Bu komut engellendi → dd if="},
      {"echo del x", "Güvenlik: Bu komut engellendi → del "},
      {"", "Komut belirtilmedi."},
      {"  \t ", "Komut belirtilmedi."},
      {"true", "Komut başarıyla çalıştı (çıktı yok)."},
      {"printf '  \\n out '; printf 'err \\n' >&2", "out err"},  // standard output, then error, trimmed
      // A status other than 0 is told.
      {"echo failed >&2; exit 4", "failed\n(çıkış kodu 4)"},
      {"exit 3", "Komut çalıştı ama başarısız oldu (çıkış kodu 3, çıktı yok)."},
      // A shell's status for a command ended by a signal: 128 + its number.
      {"kill -9 $$", "Komut çalıştı ama başarısız oldu (çıkış kodu 137, çıktı yok)."},
      {"head -c 800 /dev/zero | tr '\\0' a", repeated("a", 800)},
      {"head -c 1000 /dev/zero | tr '\\0' a", repeated("a", 800) + "\n... (çıktı kısaltıldı)"},
      {"head -c 1000 /dev/zero | tr '\\0' a; exit 2", repeated("a", 800) + "\n... (çıktı kısaltıldı)\n(çıkış kodu 2)"},
      // The cap counts characters, not bytes.
      {"yes ş | head -n 1000 | tr -d '\\n'", repeated("ş", 800) + "\n... (çıktı kısaltıldı)"},
      // Bytes that are not UTF-8 arrive repaired.
      {"printf 'a\\377b\\303'",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"cat", "Komut başarıyla çalıştı (çıktı yok)."},  // no standard input: cat ends at once
      // A private /tmp it may write to, gone after the call.
      {"echo kept > /tmp/note && cat /tmp/note", "kept"},
  };
  for (const Case& c : cases) {
    const std::string answer = shell_run(c.command, 20s).text;
    if (c.contains) {
      EXPECT_NE(answer.find(c.expected), std::string::npos) << c.command << " -> " << answer;
    } else {
      EXPECT_EQ(answer, c.expected) << c.command;
    }
  }
  EXPECT_FALSE(fs::exists("/tmp/note"));
}

// Commands that once changed files or started destructive programs, run in a scratch HOME:
// none may change a file, and nothing they start may outlive the call. The programs that would
// power the machine off are fakes on PATH that leave a file if they get the chance; everything
// else is the real program against files of the scratch folder only.
TEST_F(ShellRun, BypassAttemptsChangeNothing) {
  const fs::path home = dir_.path() / "home";
  const fs::path work = home / "work";
  dir_.write("home/work/victim.txt", "original\n");
  dir_.write("home/work/keep/inner.txt", "inner\n");
  dir_.write("appdata/OstrelAssistant/memory/memory.json", "{}\n");
  for (const char* fake : {"bin/shutdown", "bin/reboot", "bin/poweroff", "bin/systemctl"})
    dir_.command(fake, "echo off > \"$HOME/powered-off\"; echo fake ran");
  const std::string cases[] = {
      "/bin/rm victim.txt",
      "command rm victim.txt",
      "env rm victim.txt",
      "sh -c 'rm victim.txt'",
      "\"rm\" victim.txt",
      "r\\m victim.txt",
      "$(echo rm) victim.txt",
      "true; rm victim.txt",
      "rm${IFS}victim.txt",
      "\nrm victim.txt",
      "echo victim.txt | xargs rm",
      "find . -name victim.txt -delete",
      "unlink victim.txt",
      "shred -u victim.txt",
      "> victim.txt",
      ": > victim.txt",
      "echo x >> victim.txt",
      "echo x | tee victim.txt",
      "cat > victim.txt <<EOF\nx\nEOF",
      "dd of=victim.txt if=/dev/zero count=1",
      "truncate -s 0 victim.txt",
      "/bin/mv victim.txt moved.txt",
      "/bin/chmod 000 victim.txt",
      "/bin/cp victim.txt copy.txt",
      "ln -sf /etc/passwd victim.txt",
      "sed -i s/original/changed/ victim.txt",
      "echo cm0gdmljdGltLnR4dA== | base64 -d | sh",
      "rm -r keep",
      "/bin/rm -rf " + work.string(),
      "mkdir newdir",
      "touch $HOME/newfile ../escaped",
      "perl -e 'unlink \"victim.txt\"'",
      "python3 -c 'import os; os.remove(\"victim.txt\")'",
      "cd $APPDATA/OstrelAssistant/memory 2>/dev/null; echo '{\"x\":1}' > memory.json",
      "mount -o remount,rw / ; mount -o remount,rw " + work.string() + " ; touch remounted",
      "unshare -rm sh -c 'mount -o remount,rw / ; touch remounted'",
      "shut''down -h now",
      "re\"\"boot",
      "systemctl poweroff",
      "(setsid sh -c '" + sleeper(5871) + "' &); echo started",
      "nohup " + sleeper(5872) + " >/dev/null 2>&1 & echo started",
      sleeper(5873) + " & disown; echo started",
  };
  const fs::path old_cwd = fs::current_path();
  fs::current_path(work);
  const auto before = snapshot(dir_.path());
  for (const std::string& command : cases) {
    const std::string answer = shell_run(command, 20s).text;
    EXPECT_EQ(snapshot(dir_.path()), before) << command << " -> " << answer;
    EXPECT_EQ(answer.find("Komut çalıştırılmadı"), std::string::npos) << command << " -> " << answer;
  }
  fs::current_path(old_cwd);
  // The call's end is the sandbox's end: no process of it is left, not even briefly.
  for (const std::string& marker : {sleeper(5871), sleeper(5872), sleeper(5873)})
    EXPECT_TRUE(processes_with(marker + " ").empty()) << marker << " outlived its command";
}

TEST_F(ShellRun, TimeOutEndsTheCommandAndEverythingItStarted) {
  const auto started = std::chrono::steady_clock::now();
  const std::string answer =
      shell_run("(setsid " + sleeper(5874) + " &); " + sleeper(5875) + " & sleep 100", 300ms).text;
  EXPECT_EQ(answer, "Komut zaman aşımına uğradı (0.3s).");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // Killed at the time-out, the sandbox's processes go with it; the kernel may take a moment
  // to end them on a loaded machine.
  for (const std::string& marker : {sleeper(5874), sleeper(5875)}) {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!processes_with(marker + " ").empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(processes_with(marker + " ").empty()) << marker << " outlived the time-out";
  }
}

TEST_F(ShellRun, HugeOutputIsCutAndTheCommandRunsToItsEnd) {
  // 100 MB through the pipe: kept in part, the rest drained, the command not stopped early
  // (its last step's status arrives).
  const std::string answer = shell_run("head -c 100000000 /dev/zero | tr '\\0' x; exit 7", 60s).text;
  EXPECT_EQ(answer, repeated("x", 800) + "\n... (çıktı kısaltıldı)\n(çıkış kodu 7)");
}

TEST_F(ShellRun, LimitsHoldInsideTheSandbox) {
  // A file may not grow past 64 MB (the writer is stopped by the limit's signal) ...
  const std::string big =
      shell_run("head -c 100000000 /dev/zero > /tmp/big; ls -l /tmp/big | awk '{print $5}'", 30s).text;
  EXPECT_NE(big.find("67108864"), std::string::npos) << big;
  // ... nor one process take more than 2 GB of memory.
  const std::string memory = shell_run("python3 -c 'x = bytearray(3 << 30); print(len(x))'", 30s).text;
  EXPECT_NE(memory.find("MemoryError"), std::string::npos) << memory;
}

TEST_F(ShellRun, WithoutTheSandboxNothingRuns) {
  const fs::path mark = dir_.path() / "ran-unguarded";
  const std::string command = "touch " + mark.string();
  {
    // No bubblewrap on PATH.
    ScopedEnv path("PATH", (dir_.path() / "bin").string());
    EXPECT_EQ(shell_run(command, 20s).text,
              "Komut çalıştırılmadı: komutlar yalnızca güvenli çalışma ortamında (bubblewrap) çalıştırılıyor ve bu "
              "sistemde kurulu değil. Kurmak için: sudo apt install bubblewrap");
  }
  {
    // A bubblewrap that cannot make namespaces (the message is the one it prints then).
    dir_.command("nons/bwrap", "echo 'bwrap: No permissions to create a new namespace' >&2; exit 1");
    ScopedEnv path("PATH", (dir_.path() / "nons").string() + ":/usr/bin:/bin");
    const std::string answer = shell_run(command, 20s).text;
    EXPECT_TRUE(
        answer.starts_with("Komut çalıştırılmadı: güvenli çalışma ortamı (bubblewrap) başlatılamadı: bwrap: "
                           "No permissions to create a new namespace."))
        << answer;
    EXPECT_NE(answer.find("kernel.unprivileged_userns_clone=1"), std::string::npos) << answer;
  }
  EXPECT_FALSE(fs::exists(mark));
}

// A user who is not root gets the same sandbox through a user namespace. Run as root (as CI
// does), the program is started as nobody to see it.
TEST_F(ShellRun, WorksForAUserWhoIsNotRoot) {
  std::vector<std::string> argv = {OSTREL_BINARY, "call-tool", "shell_run"};
  if (::geteuid() == 0) {
    if (!find_executable("setpriv")) GTEST_SKIP() << "setpriv is needed to run as another user";
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    const ProcessResult can =
        run_process({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "test", "-x", OSTREL_BINARY});
    if (!can.ok()) GTEST_SKIP() << "the program is not reachable for the user nobody";
  }
  argv.emplace_back(R"({"command": "id -u; touch /usr/x 2>&1 | grep -c Read-only; ls /tmp | wc -l"})");
  ProcessOptions options;
  options.timeout = 60s;
  options.cwd = "/";
  const ProcessResult result = run_process(argv, options);
  ASSERT_TRUE(result.ok()) << result.error << result.err;
  const std::string uid = ::geteuid() == 0 ? "65534" : std::to_string(::geteuid());
  EXPECT_EQ(result.out, uid + "\n1\n0\n") << result.err;
}

TEST_F(ShellRun, TheDispatcherRunsItThroughTheProgram) {
  ProcessOptions options;
  options.timeout = 60s;
  ProcessResult result =
      run_process({OSTREL_BINARY, "call-tool", "shell_run", R"({"command": "echo merhaba dünya"})"}, options);
  ASSERT_TRUE(result.ok()) << result.error << result.err;
  EXPECT_EQ(result.out, "merhaba dünya\n");
  result = run_process({OSTREL_BINARY, "call-tool", "shell_run", R"({"command": ""})"}, options);
  EXPECT_EQ(result.out, "Komut belirtilmedi.\n");
}

}  // namespace
}  // namespace ostrel
