#pragma once
// Shared by the HUD tests: one QApplication on an offscreen 1440 x 900 screen, a fake sound
// player on PATH, a recording sound manager and a window fixture with its own folders.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/temp_dir.h"
#include "ui/hud_canvas.h"
#include "ui/conversation_log.h"
#include "ui/input_bar.h"
#include "ui/ostrel_ui.h"
#include "ui/setup_screen.h"
#include "ui/status_label.h"
#include "ui/sound_manager.h"

namespace ostrel::testing {

// Where a test leaves a picture to be looked at: ui_frames/ in the test's build folder, never
// in the source tree (the target defines UI_FRAMES_DIR). The folder is made on first use.
#ifdef UI_FRAMES_DIR
inline QString frame_file(const std::string& name) {
  const QString dir = QStringLiteral(UI_FRAMES_DIR);
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".png");
}
#endif

// Runs the event loop until pred holds or the time-out passes; returns pred().
inline bool wait_until(const std::function<bool()>& pred, int timeout_ms = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > timeout_ms) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Lets posted work and timers run for about ms milliseconds.
inline void pump(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A command-line player stand-in: records "START pid args", sleeps (the seconds are read from
// FILE.seconds next to the played file, 30 by default), records "TERM pid" when terminated and
// "END pid" when it finished on its own.
inline std::filesystem::path write_fake_player(const std::filesystem::path& dir, const std::string& name,
                                               const std::filesystem::path& log) {
  const auto path = dir / name;
  write_text(path,
             "#!/bin/sh\n"
             "for last; do :; done\n"
             "seconds=30\n"
             "[ -f \"$last.seconds\" ] && seconds=$(cat \"$last.seconds\")\n"
             "trap 'echo \"TERM $$\" >> \"" +
                 log.string() +
                 "\"; exit 0' TERM\n"
                 "echo \"START $$ $*\" >> '" +
                 log.string() +
                 "'\n"
                 "sleep \"$seconds\" &\n"
                 "wait $!\n"
                 "echo \"END $$\" >> '" +
                 log.string() + "'\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// The lines of the fake player's log, split into words.
struct PlayerEvent {
  std::string kind;  // START, TERM or END
  std::string pid;
  std::vector<std::string> args;  // START only
  std::string file() const { return args.empty() ? "" : std::filesystem::path(args.back()).filename().string(); }
};

inline std::vector<PlayerEvent> read_player_log(const std::filesystem::path& log) {
  std::vector<PlayerEvent> events;
  std::istringstream in(read_text(log));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    PlayerEvent e;
    words >> e.kind >> e.pid;
    std::string w;
    while (words >> w) e.args.push_back(w);
    events.push_back(e);
  }
  return events;
}

// A part of the window found by its object name, the way a test reaches what the user sees;
// nullptr when there is none.
template <class T = QWidget>
T* find_part(const QObject* window, const char* name) {
  return window->findChild<T*>(QString::fromLatin1(name));
}

// The debug log as the settings panel's debug tab shows it.
inline std::string debug_log_text(const QObject* window) {
  auto* area = find_part<QTextEdit>(window, "debug_text");
  return area ? area->toPlainText().toStdString() : std::string();
}

// The debug log's entries as shown, one a line ("[HH:MM:SS] LEVEL: text"), and the colour the
// line at `index` is drawn in.
inline std::vector<std::string> debug_log_lines(const QObject* window) {
  std::vector<std::string> lines;
  auto* area = find_part<QTextEdit>(window, "debug_text");
  if (!area) return lines;
  for (QTextBlock block = area->document()->begin(); block.isValid(); block = block.next())
    if (!block.text().isEmpty() && block.text() != QStringLiteral("Henüz not edilebilir hata yok."))
      lines.push_back(block.text().toStdString());
  return lines;
}
inline QColor debug_line_colour(const QObject* window, int index) {
  auto* area = find_part<QTextEdit>(window, "debug_text");
  const QTextBlock block = area->document()->findBlockByNumber(index);
  return block.begin().fragment().charFormat().foreground().color();
}

// A sound manager that only records the operations the window calls.
class RecordingSound : public SoundManager {
 public:
  RecordingSound() : SoundManager(std::filesystem::path("/nonexistent")) {}
  void start_ambient() override { record("start_ambient"); }
  void start_thinking() override { record("start_thinking"); }
  void stop_thinking() override { record("stop_thinking"); }
  void play_success() override { record("play_success"); }
  void play_error() override { record("play_error"); }
  void set_enabled(bool on) override { record(on ? "set_enabled(true)" : "set_enabled(false)"); }
  void set_volume(double) override { record("set_volume"); }
  void stop_all() override { record("stop_all"); }

  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.clear();
  }
  int count(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), name));
  }

 private:
  void record(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back(name);
  }
  std::mutex lock_;
  std::vector<std::string> calls_;
};

// The contrast of the text in a rectangle of a picture against its background: the background
// is the rectangle's most frequent colour, the text its pixel that stands out most from it.
inline double text_contrast(const QImage& image, const QRect& rect) {
  std::map<QRgb, int> counts;
  const QRect r = rect.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
  if (counts.empty()) return 0.0;
  const QColor background(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                            return a.second < b.second;
                          })->first);
  double best = 1.0;
  for (const auto& [rgb, n] : counts) best = std::max(best, contrast_ratio(QColor(rgb), background));
  return best;
}

// A window whose sounds go to a recorder (`sound` points at it) and whose process exit only
// records the status in `exit_status`.
// With `wall_clock`, the window's holds and focus run on it; with `draws`, the animation's chance.
inline std::unique_ptr<OstrelUI> make_recorded_window(RecordingSound*& sound, std::optional<int>& exit_status,
                                                      std::function<double()> wall_clock = {},
                                                      std::function<double(double, double)> draws = {}) {
  auto recording = std::make_unique<RecordingSound>();
  sound = recording.get();
  OstrelUI::Options options;
  options.sound = std::move(recording);
  options.exit_process = [&exit_status](int status) { exit_status = status; };
  options.wall_clock = std::move(wall_clock);
  options.animation_draws = std::move(draws);
  return std::make_unique<OstrelUI>(std::move(options));
}

// A window with a recording sound manager, its own application and data folders, the process
// exit replaced by a recorder, a wall clock the test can move on (`later`), and the animation's
// draws in the test's hands (`every_chance_taken`).
class HudWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("OSTREL_APP_DIR", (dir / "app").string());
    env.set("APPDATA", (dir / "appdata").string());
    std::filesystem::create_directories(dir / "app" / "core");
    std::filesystem::create_directories(dir / "appdata");
    ui = make_recorded_window(
        sound, exit_status, [this] { return wall_seconds() + wall_offset.load(); },
        [this, process = process_draws()](double a, double b) { return every_chance_taken ? a : process(a, b); });
  }
  void TearDown() override { ui.reset(); }

  // The window's wall clock now, and moving it on.
  double wall_now() const { return wall_seconds() + wall_offset.load(); }
  void later(double seconds) { wall_offset = wall_offset.load() + seconds; }

  HudCanvas& canvas() { return *ui->canvas(); }
  const HudAnimation& animation() const { return ui->canvas()->animation(); }
  HudClock& clock() { return ui->canvas()->clock(); }

  // Waits until the log has typed everything queued.
  bool wait_typed(int timeout_ms = 10000) {
    return wait_until([this] { return !ui->conversation_log()->busy(); }, timeout_ms);
  }

  TempDir dir;
  ScopedEnv env;
  RecordingSound* sound = nullptr;
  std::optional<int> exit_status;
  std::atomic<double> wall_offset{0.0};
  // While set, every draw of the animation is the lowest of its range: each frame starts a pulse
  // (up to three) and each retarget goes to the bottom of the mode's range.
  bool every_chance_taken = false;
  std::unique_ptr<OstrelUI> ui;
};

}  // namespace ostrel::testing
