// Paint time of one HUD frame offscreen, and the process's CPU share at the 33 ms rhythm.
//
//   bench_hud [frames]
//
// For 1440 x 900 and 2560 x 1440, in the idle (LISTENING), speaking and paused modes: the
// median and 95th percentile of one frame's work (advance + paint into an image). Then one idle
// frame as the window paints it, and the real frame loop (timer, repaint of the canvas widget)
// runs for a few seconds per mode and the process CPU time over wall time is printed. The
// window has an API key configured (no setup screen) and its outside services point at a
// closed loopback port. Targets: median <= 4 ms at 1440 x 900 and <= 6 ms at 2560 x 1440;
// idle under 12 % of one core.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "store/app_config.h"
#include "ui/hud_canvas.h"
#include "ui/ostrel_ui.h"
#include "ui/sound_manager.h"

using namespace ostrel;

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

void set_mode(OstrelUI& ui, const Mode& mode) {
  ui.paused = mode.paused;
  ui.set_state(mode.state);
  ui.user_speaking = false;
  ui.last_t = 0;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
  return values[index];
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(30, std::atoi(argv[1])) : 300;

  // A private screen large enough for both sizes, private folders, no sound.
  const auto root = std::filesystem::temp_directory_path() / ("ostrel-bench-hud-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "app" / "core");
  std::filesystem::create_directories(root / "appdata");
  {
    std::ofstream out(root / "screen.json");
    out << R"({"screens":[{"name":"bench","x":0,"y":0,"width":2560,"height":1440,"logicalDpi":96,)"
        << R"("logicalBaseDpi":96,"dpr":1}]})";
  }
  ::setenv("OSTREL_APP_DIR", (root / "app").c_str(), 1);
  ::setenv("APPDATA", (root / "appdata").c_str(), 1);
  // The window checks for an API key at start; never in the user's own keyring from here.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  // The weather card's refreshes stay on this machine: a closed loopback port answers at once.
  ::setenv("OSTREL_WEATHER_URL", "http://127.0.0.1:9", 0);
  ::setenv("OSTREL_GEO_URL", "http://127.0.0.1:9", 0);
  // Offscreen on the private screen unless another platform is asked for.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (!platform || std::string(platform) == "offscreen")
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + (root / "screen.json").string()).c_str(), 1);
  QApplication app(argc, argv);
  // A configured key: the HUD as it runs every day, without the first-run setup screen over it.
  save_app_config({{"gemini_api_key", "bench-key"}});

  OstrelUI::Options options;
  options.sound = std::make_unique<SoundManager>(root / "no-sounds");
  options.exit_process = [](int) {};
  OstrelUI ui(std::move(options));
  pump(1500);  // the start-up size attempts are over
  ui._frames_running = false;
  pump(100);

  const Mode modes[] = {{"idle", "LISTENING", false}, {"speaking", "SPEAKING", false}, {"paused", "LISTENING", true}};
  const QSize sizes[] = {{1440, 900}, {2560, 1440}};

  std::printf("%-11s %-9s %10s %10s\n", "size", "mode", "median ms", "p95 ms");
  for (const QSize& size : sizes) {
    ui._resize_surface(size.width(), size.height());
    QImage image(size, QImage::Format_RGB32);
    for (const Mode& mode : modes) {
      set_mode(ui, mode);
      for (int i = 0; i < 30; ++i) {
        ui._advance_frame();
        ui.render_frame_into(image);
      }
      std::vector<double> times;
      times.reserve(frames);
      for (int i = 0; i < frames; ++i) {
        if (mode.state == std::string("SPEAKING")) ui.set_state("SPEAKING");
        const auto start = std::chrono::steady_clock::now();
        ui._advance_frame();
        ui.render_frame_into(image);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      }
      std::printf("%4dx%-6d %-9s %10.2f %10.2f\n", size.width(), size.height(), mode.name, percentile(times, 0.5),
                  percentile(times, 0.95));
    }
  }

  // The real loop: the frame timer repainting the canvas widget, at 1440 x 900.
  ui._resize_surface(1440, 900);
  {
    // One whole frame of the window: advance, then paint into its backing store what the
    // widgets over the canvas leave in view (as the frame timer does).
    set_mode(ui, modes[0]);
    std::vector<double> times;
    for (int i = 0; i < frames; ++i) {
      const auto start = std::chrono::steady_clock::now();
      ui._advance_frame();
      ui.bg->repaint(ui._canvas_region_in_view());
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("\nidle frame in the window (advance + paint, 1440x900): median %.2f ms, p95 %.2f ms\n",
                percentile(times, 0.5), percentile(times, 0.95));
  }
  std::printf("\n%-11s %-9s %14s %8s\n", "size", "mode", "CPU % of core", "fps");
  for (const Mode& mode : modes) {
    set_mode(ui, mode);
    ui._frames_running = true;
    ui._animate();
    pump(500);
    const long tick0 = ui.tick;
    const double cpu0 = process_cpu_seconds();
    QElapsedTimer wall;
    wall.start();
    pump(4000);
    const double seconds = wall.elapsed() / 1000.0;
    const double cpu = process_cpu_seconds() - cpu0;
    std::printf("%4dx%-6d %-9s %14.1f %8.1f\n", 1440, 900, mode.name, 100.0 * cpu / seconds,
                (ui.tick - tick0) / seconds);
    ui._frames_running = false;
    pump(100);
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
