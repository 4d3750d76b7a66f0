// Key bindings, the close request and the shutdown, in this process and in the real program.
#include <QCloseEvent>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ui/hud_test_support.h"

namespace ostrel::testing {
namespace {

class KeysTest : public HudWindowTest {
 protected:
  bool queued(const std::string& line) {
    if (ui->is_typing && ui->_typing_line.toStdString() == line) return true;
    for (const QString& q : ui->typing_queue)
      if (q.toStdString() == line) return true;
    return false;
  }
};

TEST_F(KeysTest, MuteAndPauseKeys) {
  QTest::keyClick(ui->_input_entry, Qt::Key_F4);
  EXPECT_TRUE(ui->muted());
  EXPECT_TRUE(queued("SYS: Mikrofon kapatıldı."));
  QTest::keyClick(ui->_input_entry, Qt::Key_M, Qt::ControlModifier);
  EXPECT_FALSE(ui->muted());
  EXPECT_TRUE(queued("SYS: Mikrofon açık."));
  QTest::keyClick(ui.get(), Qt::Key_M);  // M alone is typing, not a binding
  EXPECT_FALSE(ui->muted());

  QTest::keyClick(ui->_input_entry, Qt::Key_F5);
  EXPECT_TRUE(ui->paused);
  EXPECT_EQ(ui->_visible_state(), "PAUSED");
  QTest::keyClick(ui->_input_entry, Qt::Key_F5);
  EXPECT_FALSE(ui->paused);
  EXPECT_EQ(ui->_ostrel_state, "THINKING");
}

TEST_F(KeysTest, EscapeStopsTheSoundsLogsAndExitsWithZeroAfter380Ms) {
  sound->clear();
  QElapsedTimer timer;
  timer.start();
  QTest::keyClick(ui->_input_entry, Qt::Key_Escape);
  EXPECT_EQ(sound->calls(), std::vector<std::string>{"stop_all"});
  EXPECT_TRUE(queued("SYS: OSTREL kapatılıyor..."));
  EXPECT_FALSE(exit_status.has_value());
  ASSERT_TRUE(wait_until([&] { return exit_status.has_value(); }));
  EXPECT_GE(timer.elapsed(), 380);
  EXPECT_EQ(*exit_status, 0);
}

TEST_F(KeysTest, CloseRequestShutsDown) {
  EXPECT_FALSE(ui->close());  // the close is refused; the shutdown ends the process instead
  EXPECT_EQ(sound->count("stop_all"), 1);
  ASSERT_TRUE(wait_until([&] { return exit_status.has_value(); }));
  EXPECT_EQ(*exit_status, 0);
}

// The real exit path: the process ends with status 0 after Escape, without waiting for a busy
// thread that would never finish.
TEST(ShutdownDeathTest, EscapeEndsTheProcessWithStatusZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  EXPECT_EXIT(
      {
        ::setenv("OSTREL_APP_DIR", (dir / "app").c_str(), 1);
        ::setenv("APPDATA", (dir / "appdata").c_str(), 1);
        OstrelUI::Options options;
        options.sound = std::make_unique<RecordingSound>();
        auto* window = new OstrelUI(std::move(options));
        std::thread([] { std::this_thread::sleep_for(std::chrono::hours(1)); }).detach();
        QTimer::singleShot(10000, [] { std::abort(); });  // a hang fails instead of blocking
        QTest::keyClick(window->_input_entry, Qt::Key_Escape);
        QCoreApplication::exec();
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

// The program itself, offscreen: it comes up, starts the ambient sound through the player on
// PATH, and a termination request from outside ends it like the shutdown does: the players are
// stopped and the exit status is 0. Started from VS Code's terminal (TERM_PROGRAM exactly
// "vscode") it says so on standard output first; any other value prints nothing.
TEST(ProgramTest, RunsOffscreenAndEndsWithStatusZero) {
  const char* source = std::getenv("OSTREL_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::string binary = OSTREL_BINARY;
  struct Case {
    const char* term_program;
    bool announces;
  };
  for (const Case& c : {Case{"vscode", true}, Case{"VSCode", false}}) {
    SCOPED_TRACE(c.term_program);
    TempDir dir;
    std::filesystem::create_directories(dir / "app" / "core");
    std::filesystem::copy(std::filesystem::path(source) / "SFX", dir / "app" / "SFX");
    std::filesystem::create_directories(dir / "bin");
    const auto log = dir / "player.log";
    const auto out = dir / "stdout.txt";
    write_fake_player(dir / "bin", "mpg123", log);

    // The child's environment and output file are made before the fork: only exec runs in it.
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (name == "QT_QPA_PLATFORM" || name == "OSTREL_APP_DIR" || name == "APPDATA" || name == "PATH" ||
          name == "OSTREL_PLATFORM" || name == "TERM_PROGRAM")
        continue;
      env_text.push_back(entry);
    }
    env_text.push_back("QT_QPA_PLATFORM=offscreen");
    env_text.push_back("OSTREL_APP_DIR=" + (dir / "app").string());
    env_text.push_back("APPDATA=" + (dir / "appdata").string());
    env_text.push_back("PATH=" + (dir / "bin").string() + ":/usr/bin:/bin");
    env_text.push_back(std::string("TERM_PROGRAM=") + c.term_program);
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(binary.c_str()), nullptr};
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out_fd, 0);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(out_fd, STDOUT_FILENO);
      ::execve(binary.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out_fd);
    // A failed check below must not leave the program running.
    struct Reap {
      pid_t pid;
      ~Reap() {
        if (::waitpid(pid, nullptr, WNOHANG) == 0) {
          ::kill(pid, SIGKILL);
          ::waitpid(pid, nullptr, 0);
        }
      }
    } reap{pid};

    // The window is up once the ambient loop has started its player.
    const bool started = wait_until(
        [&] {
          for (const auto& e : read_player_log(log))
            if (e.kind == "START" && e.file() == "HUD.mp3") return true;
          return false;
        },
        15000);
    EXPECT_TRUE(started);
    const auto events = read_player_log(log);
    if (!events.empty()) {
      EXPECT_EQ(events[0].args,
                (std::vector<std::string>{"-q", "-f", "6553", (dir / "app" / "SFX" / "HUD.mp3").string()}));
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_TRUE(wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10000));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The ambient player was terminated, not left playing: it recorded the SIGTERM, or, too
    // slow to answer within the grace, it was killed.
    EXPECT_TRUE(wait_until([&] {
      const auto now = read_player_log(log);
      for (const auto& e : now)
        if (e.kind == "TERM") return true;
      for (const auto& e : now)
        if (e.kind == "START" && ::kill(static_cast<pid_t>(std::stol(e.pid)), 0) != 0) return true;
      return false;
    }));
    const bool announced = read_text(out).find("[OSTREL] VS Code icinden baslatildi.\n") != std::string::npos;
    EXPECT_EQ(announced, c.announces);
  }
}

}  // namespace
}  // namespace ostrel::testing
