// shell_run against real child processes: the guard, the output rules, the time-out and the
// bounds, with fake commands on PATH where a real one would be unsafe or absent.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/process_probe.h"
#include "tool_test_support.h"
#include "tools/shell_runner.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;
using testing::wait_until_gone;

constexpr const char* REFUSED_PREFIX_TEXT =
    "Güvenlik: Dosya veya yetki değiştiren komutlar doğrudan çalıştırılmıyor. Daha güvenli ve dar kapsamlı bir komut "
    "dene.";

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

class ShellRun : public ::testing::Test {
 protected:
  ShellRun() : path_("PATH", (dir_.path() / "bin").string() + ":/usr/bin:/bin") {
    dir_.command("bin/RM", "echo \"RM ran: $*\"");
    dir_.command("bin/git", "echo \"git ran: $*\"");
    dir_.write("listing/marker-file.txt", "x");
  }
  TempDir dir_;
  ScopedEnv path_;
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
      {"echo model 3", "Güvenlik: Bu komut engellendi → del "},
      {"git log --format=short", "git ran: log --format=short"},
      {"echo asphalted road", "Güvenlik: Bu komut engellendi → halt"},
      {"SHUTDOWN -h now", "Güvenlik: Bu komut engellendi → shutdown"},
      {"echo x; sudo rm -rf /", "Güvenlik: Bu komut engellendi → rm -rf /"},  // the first entry wins
      {"echo x; sudo rm -rf ~", "Güvenlik: Bu komut engellendi → sudo rm -rf"},
      {"echo hi >: file", "Güvenlik: Bu komut engellendi → >:"},
      {"", "Komut belirtilmedi."},
      {"  \t ", "Komut belirtilmedi."},
      {"true", "Komut başarıyla çalıştı (çıktı yok)."},
      {"printf '  \\n out '; printf 'err \\n' >&2", "out err"},  // standard output, then error, trimmed
      {"echo failed >&2; exit 4", "failed"},                     // the exit status is not reported
      {"head -c 800 /dev/zero | tr '\\0' a", repeated("a", 800)},
      {"head -c 1000 /dev/zero | tr '\\0' a", repeated("a", 800) + "\n... (çıktı kısaltıldı)"},
      // The cap counts characters, not bytes.
      {"yes ş | head -n 1000 | tr -d '\\n'", repeated("ş", 800) + "\n... (çıktı kısaltıldı)"},
      // Bytes that are not UTF-8 arrive repaired.
      {"printf 'a\\377b\\303'",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"cat", "Komut başarıyla çalıştı (çıktı yok)."},  // no standard input: cat ends at once
  };
  for (const Case& c : cases) {
    const std::string answer = shell_run(c.command, 20s).text;
    if (c.contains) {
      EXPECT_NE(answer.find(c.expected), std::string::npos) << c.command << " -> " << answer;
    } else {
      EXPECT_EQ(answer, c.expected) << c.command;
    }
  }
}

TEST_F(ShellRun, TimeOutEndsTheCommandAndEverythingItStarted) {
  const auto pid_file = dir_.path() / "background.pid";
  const std::string answer = shell_run("sleep 100 & echo $! > " + pid_file.string() + "; sleep 100", 300ms).text;
  EXPECT_EQ(answer, "Komut zaman aşımına uğradı (0.3s).");
  const long background = std::stol(testing::read_text(pid_file));
  EXPECT_TRUE(wait_until_gone(background)) << "background process " << background << " outlived the time-out";
}

TEST_F(ShellRun, NothingTheCommandStartedOutlivesItsAnswer) {
  const auto pid_file = dir_.path() / "background.pid";
  const std::string answer = shell_run("sleep 100 & echo $! > " + pid_file.string() + "; echo started", 20s).text;
  EXPECT_EQ(answer, "started");
  const long background = std::stol(testing::read_text(pid_file));
  EXPECT_TRUE(wait_until_gone(background)) << "background process " << background << " outlived its command";
}

TEST_F(ShellRun, HugeOutputIsCutAndTheCommandRunsToItsEnd) {
  // 100 MB through the pipe: kept in part, the rest drained, the command not stopped early.
  const auto done_file = dir_.path() / "done";
  const std::string answer =
      shell_run("head -c 100000000 /dev/zero | tr '\\0' x; echo done > " + done_file.string(), 60s).text;
  EXPECT_EQ(answer, repeated("x", 800) + "\n... (çıktı kısaltıldı)");
  EXPECT_EQ(testing::read_text(done_file), "done\n");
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
