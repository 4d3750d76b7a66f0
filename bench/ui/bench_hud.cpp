// What the HUD costs: one whole frame's paint time, and the CPU share of the running window.
//
//   bench_hud [seconds]
//
// 1. For 1440 x 900 and 2560 x 1440, in the idle (LISTENING), speaking and paused modes: the
//    median and 95th percentile of one whole frame's work (advance + paint into an image), as
//    a screenshot or a first frame costs; and the median of the same after a 33 ms wait, as
//    the frame loop paints.
// 2. The real frame loop (the frame timer repainting what changed) for `seconds` (4) per case:
//    the process's CPU time over wall time at both sizes, idle and while the log types a long
//    exchange, offscreen. Each case starts from the animation's running state (its pulse rings
//    as a window that has been open for a while has them), not from a window just opened.
// 3. The same under an Xvfb this benchmark starts (and stops) when Xvfb is installed: the
//    program on the X server (a child process of this one, full screen on a screen of that
//    size, its ambient sound loop playing through a player that only waits), with the X
//    server's own CPU share beside it; also covered by another window and minimized.
//
// The window has an API key configured (no setup screen) and its outside services point at a
// closed loopback port. Targets: at 1440 x 900, program and X server together at most 5 % of
// one core idle and 15 % while typing; covered or minimized at most 0.1 % and 1 wake-up a
// second (the busiest threads of those stretches are named).
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <functional>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store/app_config.h"
#include "ui/hud_canvas.h"
#include "ui/conversation_log.h"
#include "ui/ostrel_ui.h"
#include "ui/sound_manager.h"

extern char** environ;

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Runs the event loop (blocking between events, as the program does) for ms milliseconds.
void pump(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

struct Mode {
  const char* name;
  const char* state;
  bool paused;
};

// The window's wall clock: the system's, moved on by set_mode.
std::atomic<double> wall_offset{0.0};

void set_mode(OstrelUI& ui, const Mode& mode) {
  ui.set_state(mode.state);
  ui.canvas()->show_state(mode.state, mode.paused);
  ui.canvas()->mark_user_activity(false);
  wall_offset = wall_offset.load() + 1.0;  // the next frame retargets
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
  return values[index];
}

// A long answer, as the log types it (about 600 characters, Turkish letters included).
std::string long_answer(int n) {
  std::string line = "OSTREL: " + std::to_string(n) + ". yanıt: ";
  while (line.size() < 600)
    line += "İstanbul'da bugün hava açık, sıcaklık on iki derece; akşama doğru rüzgâr güçleniyor, ";
  return line;
}

// The private folders, the configured key and the platform: everything before QApplication.
struct BenchEnvironment {
  fs::path root = fs::temp_directory_path() / ("ostrel-bench-hud-" + std::to_string(::getpid()));

  explicit BenchEnvironment(bool offscreen) {
    fs::create_directories(root / "app" / "core");
    fs::create_directories(root / "appdata");
    ::setenv("OSTREL_APP_DIR", (root / "app").c_str(), 1);
    ::setenv("APPDATA", (root / "appdata").c_str(), 1);
    // The window checks for an API key at start; never in the user's own keyring from here.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    // The weather card's refreshes stay on this machine: a closed loopback port answers at once.
    ::setenv("OSTREL_WEATHER_URL", "http://127.0.0.1:9", 0);
    ::setenv("OSTREL_GEO_URL", "http://127.0.0.1:9", 0);
    if (!offscreen) return;
    // A private screen large enough for both sizes.
    std::ofstream out(root / "screen.json");
    out << R"({"screens":[{"name":"bench","x":0,"y":0,"width":2560,"height":1440,"logicalDpi":96,)"
        << R"("logicalBaseDpi":96,"dpr":1}]})";
    out.close();
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + (root / "screen.json").string()).c_str(), 1);
  }
  ~BenchEnvironment() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// With `ambient`, the ambient loop plays as it does every day, through a player on PATH that
// only waits (a sound file the length of which cannot be read plays for 60 s at most): its
// watcher's wake-ups count, not the decoding's.
std::unique_ptr<OstrelUI> make_window(const BenchEnvironment& env, bool ambient = false) {
  // A configured key: the HUD as it runs every day, without the first-run setup screen over it.
  save_app_config({{"gemini_api_key", "bench-key"}});
  OstrelUI::Options options;
  fs::path sounds = env.root / "no-sounds";
  if (ambient) {
    sounds = env.root / "sfx";
    fs::create_directories(sounds);
    std::ofstream(sounds / "HUD.mp3") << "not an mp3";
    fs::create_directories(env.root / "bin");
    std::ofstream(env.root / "bin" / "mpg123") << "#!/bin/sh\nexec sleep 600\n";
    fs::permissions(env.root / "bin" / "mpg123", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", ((env.root / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  }
  options.sound = std::make_unique<SoundManager>(sounds);
  options.exit_process = [](int) {};
  options.wall_clock = [] { return wall_seconds() + wall_offset.load(); };
  auto ui = std::make_unique<OstrelUI>(std::move(options));
  pump(1500);  // the start-up size attempts are over
  return ui;
}

struct LoopFigures {
  double cpu_percent, fps;
};

// Frames after which the pulse rings have come to their running state (their longest life is
// about 330 frames).
constexpr int STEADY_STATE_FRAMES = 600;

// The frame loop running for `seconds`; while `typing`, the log always has a long line to type.
// `begin` and `end` run at the edges of the measured time.
LoopFigures run_frame_loop(OstrelUI& ui, bool typing, double seconds, const std::function<void()>& begin = {},
                           const std::function<void()>& end = {}) {
  set_mode(ui, {"idle", "LISTENING", false});
  int answers = 0;
  QTimer feeder;
  QObject::connect(&feeder, &QTimer::timeout, [&] {
    if (typing && ui.conversation_log()->pending_lines().size() < 3) ui.write_log(long_answer(++answers));
  });
  if (typing) ui.write_log(long_answer(++answers));
  // Only while typing: its wake-ups would count as the window's.
  if (typing) feeder.start(200);
  // The orb's pulse rings are born at random and live for seconds; a window that just started
  // has none yet, one that has been running for a while keeps about three. The stretch measures
  // the window as it runs for hours: the animation is advanced to that state first.
  for (int i = 0; i < STEADY_STATE_FRAMES; ++i) ui.canvas()->advance_frame();
  ui.canvas()->start_frames();
  pump(500);
  if (begin) begin();
  const long tick0 = ui.canvas()->clock().frame();
  const double cpu0 = process_cpu_seconds();
  QElapsedTimer wall;
  wall.start();
  pump(static_cast<int>(seconds * 1000));
  const double elapsed = wall.elapsed() / 1000.0;
  const double cpu = process_cpu_seconds() - cpu0;
  const long frames = ui.canvas()->clock().frame() - tick0;
  if (end) end();
  feeder.stop();
  ui.canvas()->stop_frames();
  pump(100);
  // The rest of the exchange is dropped, so the next case starts from an idle log.
  ui.conversation_log()->drop_untyped();
  pump(300);
  return {100.0 * cpu / elapsed, frames / elapsed};
}

// ---------------------------------------------------------------- the X server

// The clock ticks (user + system) a process has used, from /proc/<pid>/stat.
std::optional<double> process_ticks_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atof(field.c_str());
    if (i == 15) stime = std::atof(field.c_str());
  }
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::optional<std::string> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// An Xvfb with one screen of the given size, stopped when this goes out of scope.
class Xvfb {
 public:
  Xvfb(const std::string& binary, int width, int height) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    // Everything the child needs is ready before the fork: it only redirects and executes.
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string fd = std::to_string(fds[1]);
    _pid = ::fork();
    if (_pid == 0) {
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execl(binary.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // Xvfb writes its display number when it accepts clients.
    char buffer[16] = {};
    const ssize_t n = _pid > 0 ? ::read(fds[0], buffer, sizeof buffer - 1) : -1;
    ::close(fds[0]);
    if (n > 0) _display = ":" + std::string(buffer, std::strcspn(buffer, "\n"));
  }
  ~Xvfb() {
    if (_pid <= 0) return;
    ::kill(_pid, SIGTERM);
    ::waitpid(_pid, nullptr, 0);
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  pid_t pid() const { return _pid; }
  const std::string& display() const { return _display; }

 private:
  pid_t _pid = -1;
  std::string _display;
};

// Wake-ups of a process so far: the context switches of all its threads (each is one return
// from sleep or one preemption), from /proc/<pid>/task/*/status.
long process_wakeups(pid_t pid) {
  long total = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::atol(line.substr(line.find(':') + 1).c_str());
    }
  }
  return total;
}

// The same by thread name (several threads may share one), for the stretches nobody looks at.
std::map<std::string, long> wakeups_by_thread(pid_t pid) {
  std::map<std::string, long> by_name;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "status");
    std::string line, name;
    long count = 0;
    while (std::getline(in, line)) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        count += std::atol(line.substr(line.find(':') + 1).c_str());
    }
    by_name[name] += count;
  }
  return by_name;
}

// "name 3.1, other 0.5": the threads that woke most between two samples, per second.
std::string busiest_threads(const std::map<std::string, long>& before, const std::map<std::string, long>& after,
                            double seconds) {
  std::vector<std::pair<double, std::string>> rates;
  for (const auto& [name, count] : after) {
    const auto was = before.find(name);
    const long woke = count - (was == before.end() ? 0 : was->second);
    if (woke > 0) rates.emplace_back(woke / std::max(1e-9, seconds), name);
  }
  std::sort(rates.rbegin(), rates.rend());
  std::string text;
  for (std::size_t i = 0; i < rates.size() && i < 3; ++i) {
    char part[64];
    std::snprintf(part, sizeof part, "%s%s %.1f", i ? ", " : "", rates[i].second.c_str(), rates[i].first);
    text += part;
  }
  return text.empty() ? "none" : text;
}

// The child: the window on the X server given by DISPLAY, the frame loop idle and typing.
// Prints "begin" before and a figures line after each measured stretch, and waits for a line
// on stdin after "begin" and after the figures, so that the parent reads the server's CPU at
// the same moments.
int run_child(int argc, char** argv, double seconds) {
  BenchEnvironment env(false);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication app(argc, argv);
  auto ui = make_window(env, true);
  ui->canvas()->stop_frames();  // the loop is started again for each measured stretch
  pump(100);
  const auto sync = [](const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
    char answer[8];
    if (!std::fgets(answer, sizeof answer, stdin)) std::_Exit(1);
  };
  const pid_t self = ::getpid();
  long wakeups0 = 0;
  double wake_wall0 = 0;
  const auto wake_begin = [&] {
    wakeups0 = process_wakeups(self);
    wake_wall0 = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  const auto wake_rate = [&] {
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    // A thread that ended meanwhile takes its count along: the rate is never below 0.
    return std::max(0L, process_wakeups(self) - wakeups0) / std::max(1e-9, now - wake_wall0);
  };
  for (const bool typing : {false, true}) {
    double wakeups = 0;
    const LoopFigures f = run_frame_loop(
        *ui, typing, seconds,
        [&] {
          sync("begin");
          wake_begin();
        },
        [&] {
          wakeups = wake_rate();
          sync("end");
        });
    std::printf("%s %d %d %.2f %.2f %.1f\n", typing ? "typing" : "idle", ui->layout().W, ui->layout().H, f.cpu_percent,
                f.fps, wakeups);
    std::fflush(stdout);
  }
  // Nobody looks: the window wholly covered by another window of the screen's size (no window
  // manager: the newer window is on top), and minimized (without a window manager nothing
  // unmaps it; the window knows its state all the same).
  QWidget cover;
  cover.setWindowFlag(Qt::FramelessWindowHint);
  for (const char* mode : {"covered", "minimized"}) {
    double wakeups = 0;
    std::map<std::string, long> threads0;
    std::string busiest;
    const bool covered = std::strcmp(mode, "covered") == 0;
    const LoopFigures f = run_frame_loop(
        *ui, false, seconds,
        [&] {
          if (covered) {
            cover.setGeometry(0, 0, ui->width(), ui->height());
            cover.show();
          } else {
            ui->showMinimized();
          }
          pump(500);
          sync("begin");
          wake_begin();
          threads0 = wakeups_by_thread(self);
        },
        [&] {
          wakeups = wake_rate();
          busiest = busiest_threads(threads0, wakeups_by_thread(self), seconds);
          sync("end");
          if (covered) cover.hide();
          else ui->showFullScreen();
          pump(500);
        });
    std::printf("%s %d %d %.2f %.2f %.1f %s\n", mode, ui->layout().W, ui->layout().H, f.cpu_percent, f.fps, wakeups,
                busiest.c_str());
    std::fflush(stdout);
  }
  ui.reset();
  std::_Exit(0);  // the window's sound and helper threads end with the process
}

void print_loop_row(const char* platform, int w, int h, const char* mode, double program, std::optional<double> server,
                    double fps) {
  char server_text[16] = "-";
  if (server) std::snprintf(server_text, sizeof server_text, "%.1f", *server);
  char together[16] = "-";
  if (server) std::snprintf(together, sizeof together, "%.1f", program + *server);
  std::printf("%-10s %4dx%-6d %-8s %9.1f %9s %9s %7.1f\n", platform, w, h, mode, program, server_text, together, fps);
}

// Starts an Xvfb per size and the window on it as a child process; prints the rows.
void run_on_xvfb(const std::string& xvfb_binary, const std::string& self, double seconds) {
  for (const auto& [width, height] : {std::pair{1440, 900}, std::pair{2560, 1440}}) {
    Xvfb server(xvfb_binary, width, height);
    if (server.display().empty()) {
      std::printf("xvfb       %4dx%-6d Xvfb did not start\n", width, height);
      continue;
    }
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    // The child's arguments and environment (DISPLAY on this server) are built before the fork.
    const std::string duration = std::to_string(seconds);
    const std::string display = "DISPLAY=" + server.display();
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry)
      if (std::strncmp(*entry, "DISPLAY=", 8) != 0) environment.push_back(*entry);
    environment.push_back(const_cast<char*>(display.c_str()));
    environment.push_back(nullptr);
    char* const arguments[] = {const_cast<char*>(self.c_str()), const_cast<char*>("--child"),
                               const_cast<char*>(duration.c_str()), nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      for (const int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execve(self.c_str(), arguments, environment.data());
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    FILE* in = ::fdopen(from_child[0], "r");
    FILE* out = ::fdopen(to_child[1], "w");
    double server_start = 0, server_seconds = 0, wall_seconds = 0;
    long server_wakeups_start = 0, server_wakeups = 0;
    std::chrono::steady_clock::time_point wall_start;
    char line[256];
    while (std::fgets(line, sizeof line, in)) {
      if (std::strncmp(line, "begin", 5) == 0) {
        server_start = process_ticks_seconds(server.pid()).value_or(0);
        server_wakeups_start = process_wakeups(server.pid());
        wall_start = std::chrono::steady_clock::now();
      } else if (std::strncmp(line, "end", 3) == 0) {
        server_seconds = process_ticks_seconds(server.pid()).value_or(0) - server_start;
        server_wakeups = process_wakeups(server.pid()) - server_wakeups_start;
        wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
      } else {
        char mode[16] = {};
        int w = 0, h = 0;
        double cpu = 0, fps = 0, wakeups = 0;
        int consumed = 0;
        if (std::sscanf(line, "%15s %d %d %lf %lf %lf%n", mode, &w, &h, &cpu, &fps, &wakeups, &consumed) == 6) {
          print_loop_row("xvfb", w, h, mode, cpu, 100.0 * server_seconds / std::max(1e-9, wall_seconds), fps);
          std::printf("%-10s %4dx%-6d %-8s wake-ups a second: program %.1f, X server %.1f\n", "", w, h, mode, wakeups,
                      server_wakeups / std::max(1e-9, wall_seconds));
          std::string threads(line + consumed);
          while (!threads.empty() && (threads.back() == '\n' || threads.back() == ' ')) threads.pop_back();
          if (!threads.empty() && threads.front() == ' ')
            std::printf("%-10s %4dx%-6d %-8s by thread:%s\n", "", w, h, mode, threads.c_str());
        }
        continue;
      }
      std::fputs("go\n", out);
      std::fflush(out);
    }
    std::fclose(in);
    std::fclose(out);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      std::printf("xvfb       %4dx%-6d the window's process ended with status %d\n", width, height, status);
  }
}

// The machine's load: the frame loop's figures rise with what else runs (cold caches, shared
// cores), so a row from a busy machine says so beside it.
void print_machine_load(const char* when) {
  double load[3] = {};
  if (::getloadavg(load, 3) < 1) return;
  std::printf("machine load %s: %.2f (1 min), %.2f (5 min) on %ld processors%s\n", when, load[0], load[1],
              ::sysconf(_SC_NPROCESSORS_ONLN), load[0] > 0.5 ? " -- busy: the CPU shares below run high" : "");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "--child") == 0) return run_child(argc, argv, std::atof(argv[2]));
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 4.0;
  const int frames = 300;
  print_machine_load("at the start");

  const std::optional<double> no_server;
  {
    // Offscreen unless another platform is asked for.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool offscreen = !platform || std::string(platform).rfind("offscreen", 0) == 0;
    BenchEnvironment env(offscreen);
    QApplication app(argc, argv);
    auto ui = make_window(env);
    ui->canvas()->stop_frames();
    pump(100);

    const Mode modes[] = {{"idle", "LISTENING", false}, {"speaking", "SPEAKING", false}, {"paused", "LISTENING", true}};
    const QSize sizes[] = {{1440, 900}, {2560, 1440}};

    // The frame loop waits 33 ms between frames. On a shared or virtual machine the processor's
    // caches are often cold after such a wait, and the same frame then costs several times more.
    std::printf("one whole frame (advance + paint into an image): back to back, and after a 33 ms wait\n");
    std::printf("%-11s %-9s %10s %10s %12s\n", "size", "mode", "median ms", "p95 ms", "after wait");
    for (const QSize& size : sizes) {
      ui->lay_out_for(size.width(), size.height());
      QImage image(size, QImage::Format_RGB32);
      for (const Mode& mode : modes) {
        set_mode(*ui, mode);
        for (int i = 0; i < 30; ++i) {
          ui->canvas()->advance_frame();
          ui->canvas()->render_frame_into(image);
        }
        const auto one_frame_ms = [&] {
          if (mode.state == std::string("SPEAKING")) ui->set_state("SPEAKING");
          const auto start = std::chrono::steady_clock::now();
          ui->canvas()->advance_frame();
          ui->canvas()->render_frame_into(image);
          return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        };
        std::vector<double> times, after_wait;
        for (int i = 0; i < frames; ++i) times.push_back(one_frame_ms());
        for (int i = 0; i < frames / 5; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(33));
          after_wait.push_back(one_frame_ms());
        }
        std::printf("%4dx%-6d %-9s %10.2f %10.2f %12.2f\n", size.width(), size.height(), mode.name,
                    percentile(times, 0.5), percentile(times, 0.95), percentile(after_wait, 0.5));
      }
    }

    std::printf("\nframe loop: CPU %% of one core (program, X server, together) and frames per second\n");
    std::printf("%-10s %-11s %-8s %9s %9s %9s %7s\n", "platform", "size", "mode", "program", "X server", "together",
                "fps");
    for (const QSize& size : sizes) {
      ui->lay_out_for(size.width(), size.height());
      for (const bool typing : {false, true}) {
        const LoopFigures f = run_frame_loop(*ui, typing, seconds);
        print_loop_row(offscreen ? "offscreen" : platform, size.width(), size.height(), typing ? "typing" : "idle",
                       f.cpu_percent, no_server, f.fps);
      }
    }
    std::fflush(stdout);
    ui.reset();
  }

  if (const auto xvfb = find_on_path("Xvfb")) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    run_on_xvfb(*xvfb, ec ? std::string(argv[0]) : self.string(), seconds);
  } else {
    std::printf("xvfb       Xvfb is not installed: no figures on an X server\n");
  }
  print_machine_load("at the end");
  std::fflush(stdout);
  std::_Exit(0);  // the window's detached helper threads end with the process
}
