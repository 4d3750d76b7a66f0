// Key bindings, the close request and the shutdown, in this process and in the real program.
#include <QCloseEvent>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ui/hud_test_support.h"
#include "ui/settings_panel.h"

namespace ostrel::testing {
namespace {

class KeysTest : public HudWindowTest {
 protected:
  bool queued(const std::string& line) {
    return ui->conversation_log()->pending_lines().contains(QString::fromStdString(line));
  }
};

TEST_F(KeysTest, MuteAndPauseKeys) {
  ui->set_state("LISTENING");
  QTest::keyClick(ui->input_bar()->entry(), Qt::Key_F4);
  EXPECT_TRUE(ui->muted());
  EXPECT_TRUE(queued("SYS: Mikrofon kapatıldı."));
  EXPECT_EQ(ui->canvas()->status().visible_state(), "MUTED");
  QTest::keyClick(ui->input_bar()->entry(), Qt::Key_M, Qt::ControlModifier);
  EXPECT_FALSE(ui->muted());
  EXPECT_TRUE(queued("SYS: Mikrofon açık."));
  QTest::keyClick(ui.get(), Qt::Key_M);  // M alone is typing, not a binding
  EXPECT_FALSE(ui->muted());

  QTest::keyClick(ui->input_bar()->entry(), Qt::Key_F5);
  EXPECT_TRUE(ui->canvas()->status().paused);
  EXPECT_EQ(ui->canvas()->status().visible_state(), "PAUSED");
  QTest::keyClick(ui->input_bar()->entry(), Qt::Key_F5);
  EXPECT_FALSE(ui->canvas()->status().paused);
  // Resuming shows the session's state again; nothing is waited for.
  EXPECT_EQ(ui->state(), "LISTENING");
}

TEST_F(KeysTest, EscapeStopsTheSoundsLogsAndExitsWithZeroAfter380Ms) {
  ui->close_setup_screen();
  sound->clear();
  QElapsedTimer timer;
  timer.start();
  QTest::keyClick(ui->input_bar()->entry(), Qt::Key_Escape);
  EXPECT_EQ(sound->calls(), std::vector<std::string>{"stop_all"});
  EXPECT_TRUE(queued("SYS: OSTREL kapatılıyor..."));
  EXPECT_FALSE(exit_status.has_value());
  ASSERT_TRUE(wait_until([&] { return exit_status.has_value(); }));
  EXPECT_GE(timer.elapsed(), 380);
  EXPECT_EQ(*exit_status, 0);
}

// Escape closes what is open first, one thing a press, and ends the program only when nothing
// is: the setup screen in its edit mode, then the settings panel. The first-run screen stays
// (it has no close, and what was typed into it is kept).
TEST_F(KeysTest, EscapeClosesWhatIsOpenBeforeItShutsDown) {
  ASSERT_NE(ui->setup_screen(), nullptr);  // no key yet: the first-run screen
  auto* key_entry = find_part<QLineEdit>(ui.get(), "api_entry");
  ASSERT_NE(key_entry, nullptr);
  key_entry->setText(QStringLiteral("AIza-half-typed"));
  key_entry->setFocus();
  QTest::keyClick(key_entry, Qt::Key_Escape);
  ASSERT_NE(ui->setup_screen(), nullptr);
  EXPECT_EQ(key_entry->text().toStdString(), "AIza-half-typed");
  EXPECT_EQ(sound->count("stop_all"), 0);

  ui->open_setup_screen(true);
  ui->settings()->set_open(true);
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : ui.get(), Qt::Key_Escape);
  EXPECT_EQ(ui->setup_screen(), nullptr);
  EXPECT_TRUE(ui->settings()->is_open());
  QTest::keyClick(ui->input_bar()->entry(), Qt::Key_Escape);
  EXPECT_FALSE(ui->settings()->is_open());
  EXPECT_EQ(sound->count("stop_all"), 0);
  EXPECT_FALSE(queued("SYS: OSTREL kapatılıyor..."));
  QTest::keyClick(ui->input_bar()->entry(), Qt::Key_Escape);
  EXPECT_EQ(sound->count("stop_all"), 1);
  ASSERT_TRUE(wait_until([&] { return exit_status.has_value(); }));
}

// At start typing goes to the input bar; the log is in the Tab order.
TEST_F(KeysTest, TheInputBarHasTheFocusAtStartAndTheLogIsInTheTabOrder) {
  ui->close_setup_screen();
  ASSERT_TRUE(wait_until([&] { return ui->input_bar()->entry()->hasFocus(); }));
  QWidget* log = ui->conversation_log()->text_area();
  EXPECT_EQ(log->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
  QTest::keyClick(ui->input_bar()->entry(), Qt::Key_Backtab);
  EXPECT_TRUE(log->hasFocus());
  QTest::keyClick(log, Qt::Key_Tab);
  EXPECT_TRUE(ui->input_bar()->entry()->hasFocus());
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
        window->close_setup_screen();  // nothing open: Escape ends the program
        std::thread([] { std::this_thread::sleep_for(std::chrono::hours(1)); }).detach();
        QTimer::singleShot(10000, [] { std::abort(); });  // a hang fails instead of blocking
        QTest::keyClick(window->input_bar()->entry(), Qt::Key_Escape);
        QCoreApplication::exec();
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

// The real program in a child process, in an application folder of its own with the fake player
// on PATH; killed at the end of the test if it still runs.
class Program {
 public:
  Program() {
    const char* source = std::getenv("OSTREL_SOURCE_DIR");
    if (source == nullptr) throw std::runtime_error("OSTREL_SOURCE_DIR is not set");
    std::filesystem::create_directories(dir / "app" / "core");
    std::filesystem::copy(std::filesystem::path(source) / "SFX", dir / "app" / "SFX");
    std::filesystem::create_directories(dir / "bin");
    write_fake_player(dir / "bin", "mpg123", log);
  }
  ~Program() {
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Starts the program with these variables replacing the test's own.
  void start(const std::vector<std::pair<std::string, std::string>>& vars) {
    const std::string binary = OSTREL_BINARY;
    // The child's environment and output file are made before the fork: only exec runs in it.
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      const bool replaced = std::any_of(vars.begin(), vars.end(), [&](const auto& v) { return v.first == name; });
      if (!replaced && name != "OSTREL_PLATFORM") env_text.push_back(entry);
    }
    for (const auto& [name, value] : vars) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(binary.c_str()), nullptr};
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out_fd < 0) throw std::runtime_error("cannot open the output file");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out_fd, STDOUT_FILENO);
      ::execve(binary.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out_fd);
  }

  std::vector<std::pair<std::string, std::string>> common_vars(const std::string& qpa) const {
    return {{"QT_QPA_PLATFORM", qpa},
            {"OSTREL_APP_DIR", (dir / "app").string()},
            {"APPDATA", (dir / "appdata").string()},
            {"PATH", (dir / "bin").string() + ":/usr/bin:/bin"}};
  }

  // The window is up once the ambient loop has started its player.
  bool wait_ambient_started() {
    return wait_until([&] { return !ambient_starts().empty(); }, 15000);
  }
  std::vector<PlayerEvent> ambient_starts() const {
    std::vector<PlayerEvent> out_events;
    for (const auto& e : read_player_log(log))
      if (e.kind == "START" && e.file() == "HUD.mp3") out_events.push_back(e);
    return out_events;
  }

  // Every player that started has ended: it recorded the SIGTERM, or it is gone.
  bool players_ended() const {
    const auto now = read_player_log(log);
    for (const auto& e : now) {
      if (e.kind != "START") continue;
      const bool termed = std::any_of(now.begin(), now.end(), [&](const PlayerEvent& t) {
        return (t.kind == "TERM" || t.kind == "END") && t.pid == e.pid;
      });
      if (!termed && alive(static_cast<pid_t>(std::stol(e.pid)))) return false;
    }
    return true;
  }

  // A process that exists and has not ended (a zombie waiting for its reaper has ended).
  static bool alive(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const auto paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'Z';
  }

  // The player on PATH does not act on SIGTERM (one stuck on a failing output): it spins until
  // it is killed.
  void use_stubborn_player() {
    write_text(dir / "bin" / "mpg123", "#!/bin/sh\necho \"START $$ $*\" >> '" + log.string() +
                                           "'\ntrap '' TERM\nwhile :; do sleep 0.05; done\n");
    std::filesystem::permissions(dir / "bin" / "mpg123", std::filesystem::perms::owner_all);
  }

  // The exit status once the program has ended within the time-out.
  std::optional<int> wait_exit(int timeout_ms = 10000) {
    int status = 0;
    if (!wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout_ms)) return std::nullopt;
    pid_ = -1;
    return status;
  }

  pid_t pid() const { return pid_; }

  TempDir dir;
  std::filesystem::path log = dir / "player.log";
  std::filesystem::path out = dir / "stdout.txt";

 private:
  pid_t pid_ = -1;
};

// The program itself, offscreen: it comes up, starts the ambient sound through the player on
// PATH, and a termination request from outside ends it like the shutdown does: the players are
// stopped and the exit status is 0. Started from VS Code's terminal (TERM_PROGRAM exactly
// "vscode") it says so on standard output first; any other value prints nothing.
TEST(ProgramTest, RunsOffscreenAndEndsWithStatusZero) {
  struct Case {
    const char* term_program;
    bool announces;
  };
  for (const Case& c : {Case{"vscode", true}, Case{"VSCode", false}}) {
    SCOPED_TRACE(c.term_program);
    Program program;
    auto vars = program.common_vars("offscreen");
    vars.emplace_back("TERM_PROGRAM", c.term_program);
    program.start(vars);
    EXPECT_TRUE(program.wait_ambient_started());
    const auto events = program.ambient_starts();
    if (!events.empty()) {
      EXPECT_EQ(events[0].args,
                (std::vector<std::string>{"-q", "-f", "6553", (program.dir / "app" / "SFX" / "HUD.mp3").string()}));
    }
    ::kill(program.pid(), SIGTERM);
    const auto status = program.wait_exit();
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_TRUE(wait_until([&] { return program.players_ended(); }));
    const bool announced = read_text(program.out).find("[OSTREL] VS Code icinden baslatildi.\n") != std::string::npos;
    EXPECT_EQ(announced, c.announces);
  }
}

// An X server the test starts on a free display and ends.
class XServer {
 public:
  XServer() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    const std::string fd_text = std::to_string(fds[1]);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1440x900x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    char buf[32] = {};
    ssize_t got = 0, n;
    while (got < 31 && (n = ::read(fds[0], buf + got, 31 - got)) > 0) {
      got += n;
      if (std::memchr(buf, '\n', got)) break;
    }
    ::close(fds[0]);
    display_ = ":" + std::string(buf, std::strcspn(buf, "\n"));
  }
  ~XServer() { stop(); }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  bool up() const { return display_.size() > 1; }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// However the program ends, no player outlives it, not even one that ignores SIGTERM: killed
// outright (no handler of ours runs), or left by the display server it was drawing on (the
// toolkit exits at once).
TEST(ProgramTest, NoPlayerOutlivesTheProgram) {
  enum class End { killed, display_lost };
  for (End end : {End::killed, End::display_lost}) {
    SCOPED_TRACE(end == End::killed ? "killed" : "display lost");
    Program program;
    program.use_stubborn_player();
    std::optional<XServer> x;
    if (end == End::display_lost) {
      x.emplace();
      ASSERT_TRUE(x->up());
      auto vars = program.common_vars("xcb");
      vars.emplace_back("DISPLAY", x->display());
      program.start(vars);
    } else {
      program.start(program.common_vars("offscreen"));
    }
    ASSERT_TRUE(program.wait_ambient_started());
    if (end == End::killed) {
      ::kill(program.pid(), SIGKILL);
    } else {
      x->stop();
    }
    ASSERT_TRUE(program.wait_exit().has_value());
    EXPECT_TRUE(wait_until([&] { return program.players_ended(); }, 5000));
  }
}

}  // namespace
}  // namespace ostrel::testing
