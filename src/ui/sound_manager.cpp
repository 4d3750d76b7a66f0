#include "ui/sound_manager.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#endif

#include "platform/app_paths.h"
#include "platform/platform_name.h"
#include "ui/sound_length.h"

namespace ostrel {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The longest play of a file whose length cannot be read from it.
constexpr double UNKNOWN_LENGTH_LIMIT_S = 60.0;

}  // namespace

std::string format_volume(double volume) {
  // to_chars ignores the C locale: the process runs under the user's locale (Qt sets it), and a
  // Turkish one would otherwise write "0,20".
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, volume, std::chars_format::fixed, 2);
  return std::string(buf, res.ptr);
}

std::vector<std::string> player_command(const fs::path& file, double volume) {
  const std::string platform = platform_name();
  if (platform == "Darwin") return {"afplay", "-v", format_volume(volume), file.string()};
  if (platform == "Windows") return {};
  // mpg123 scales the output samples, 32768 being the full level; the scale follows the level
  // as the command line of the other player writes it (two decimals), so both play alike.
  const std::string written = format_volume(std::clamp(volume, 0.0, 1.0));
  double level = 0.0;
  std::from_chars(written.data(), written.data() + written.size(), level);
  const long scale = static_cast<long>(level * 32768.0);
  return {"mpg123", "-q", "-f", std::to_string(scale), file.string()};
}

// ---- small parts ----

bool SoundManager::Player::running() {
  std::lock_guard<std::mutex> guard(lock);
  return child.running();
}

SoundManager::StopSignal::StopSignal() {
#if defined(__linux__)
  wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
#endif
}

SoundManager::StopSignal::~StopSignal() {
#if defined(__linux__)
  if (wake_fd >= 0) ::close(wake_fd);
#endif
}

void SoundManager::StopSignal::set() {
  {
    std::lock_guard<std::mutex> guard(lock);
    is_set = true;
  }
  cv.notify_all();
#if defined(__linux__)
  // Never read: it stays readable, so a poll that starts after this returns at once.
  if (wake_fd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_fd, &one, sizeof one);
  }
#endif
}

void SoundManager::StopSignal::wait_for_player(Player& player, std::chrono::steady_clock::time_point deadline,
                                               double poll_seconds) {
#if defined(__linux__)
  int child_fd = -1;
  if (wake_fd >= 0) {
    std::lock_guard<std::mutex> guard(player.lock);
    // A child that ended but is not reaped yet still has its pid: the pidfd is readable at once.
    if (player.child.running()) child_fd = static_cast<int>(::syscall(SYS_pidfd_open, player.child.pid(), 0));
  }
  if (child_fd >= 0) {
    while (!set_now() && player.running()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd watched[2] = {{child_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      const int timeout = static_cast<int>(std::min<long long>(left.count(), 3'600'000));
      if (::poll(watched, 2, timeout) < 0 && errno != EINTR) break;
    }
    ::close(child_fd);
    return;
  }
#endif
  while (player.running()) {
    if (wait(poll_seconds)) return;
    if (std::chrono::steady_clock::now() >= deadline) return;
  }
}

bool SoundManager::StopSignal::wait(double seconds) {
  std::unique_lock<std::mutex> guard(lock);
  return cv.wait_for(guard, std::chrono::duration<double>(seconds), [this] { return is_set; });
}

bool SoundManager::StopSignal::set_now() {
  std::lock_guard<std::mutex> guard(lock);
  return is_set;
}

// ---- construction ----

SoundManager::SoundManager(fs::path sfx_dir)
    : _hud_path(sfx_dir / "HUD.mp3"),
      _think_path(sfx_dir / "Think.mp3"),
      _done_path(sfx_dir / "Done.mp3"),
      _error_path(sfx_dir / "Error.mp3") {}

SoundManager::SoundManager() : SoundManager(app_dir() / "SFX") {}

SoundManager::~SoundManager() {
  stop_all();
  // The watcher threads use this object until they end; each ends within one watch period
  // plus one termination wait once its stop signal is set.
  std::unique_lock<std::mutex> guard(_threads_lock);
  _threads_cv.wait(guard, [this] { return _threads_running == 0; });
}

template <class F>
void SoundManager::_spawn_thread(F&& body) {
  {
    std::lock_guard<std::mutex> guard(_threads_lock);
    ++_threads_running;
  }
  std::thread([this, body = std::forward<F>(body)]() mutable {
    body();
    std::lock_guard<std::mutex> guard(_threads_lock);
    --_threads_running;
    _threads_cv.notify_all();
  }).detach();
}

// ---- players ----

namespace {

// Every player still known to a manager, process-wide, so the program's exit stops them even
// when no destructor runs (the display server went away and the toolkit called exit()).
struct LivePlayers {
  struct Entry {
    std::weak_ptr<void> player;
    std::function<void()> stop;  // kills that player, if it can be had at once
  };
  std::mutex lock;
  std::vector<Entry> players;
};

LivePlayers& live_players() {
  static LivePlayers* registry = new LivePlayers;  // never destroyed: the exit handler uses it
  return *registry;
}

// At exit: SIGKILL to each player still running, without waiting. A lock held by a thread
// frozen by exit is skipped rather than waited for.
void stop_live_players_at_exit() {
  LivePlayers& live = live_players();
  if (!live.lock.try_lock()) return;
  for (const LivePlayers::Entry& entry : live.players)
    if (!entry.player.expired()) entry.stop();
  live.lock.unlock();
}

}  // namespace

SoundManager::PlayerPtr SoundManager::_start_afplay(const fs::path& path, double volume) {
  const auto argv = player_command(path, volume);
  if (argv.empty()) return nullptr;
  // The player dies with this program even when it is killed; it is started by the watcher
  // thread that stays with it until it ends. The effects are the assistant's own sounds: they
  // play on the speaker chosen for its voice.
  auto child = ChildProcess::spawn(argv, /*new_process_group=*/true, /*die_with_parent=*/true,
                                   /*program_variables=*/true);
  if (!child) return nullptr;
  auto proc = std::make_shared<Player>(std::move(*child));
  {
    static const bool registered = (std::atexit(stop_live_players_at_exit), true);
    (void)registered;
    LivePlayers& live = live_players();
    std::lock_guard<std::mutex> guard(live.lock);
    std::erase_if(live.players, [](const LivePlayers::Entry& e) { return e.player.expired(); });
    std::weak_ptr<Player> weak = proc;
    live.players.push_back({proc, [weak] {
                              if (auto player = weak.lock()) {
                                std::unique_lock<std::mutex> held(player->lock, std::try_to_lock);
                                if (held) player->child.kill();
                              }
                            }});
  }
  std::lock_guard<std::recursive_mutex> guard(_lock);
  _all_sound_procs.insert(proc);
  return proc;
}

void SoundManager::_forget_process(const PlayerPtr& proc) {
  if (!proc) return;
  std::lock_guard<std::recursive_mutex> guard(_lock);
  _all_sound_procs.erase(proc);
}

void SoundManager::_terminate_process(const PlayerPtr& proc) {
  if (!proc) return;
  std::lock_guard<std::mutex> guard(proc->lock);
  if (!proc->child.running()) return;
  // A player holds nothing worth saving, and one stuck on a failing output does not act on
  // SIGTERM: it gets SIGKILL at once. It leads its own process group (it was started in a new
  // session), so the signal reaches whatever it started too.
  proc->child.kill();
  proc->child.wait_for(300ms);
}

// ---- ambient loop ----

void SoundManager::start_ambient() {
  std::error_code ec;
  if (!fs::exists(_hud_path, ec)) return;
  StopPtr stop;
  WorkerPtr worker;
  {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (!_enabled) return;
    if (_foreground_proc && _foreground_proc->running()) return;
    if (_ambient_thread && _ambient_thread->alive) return;
    stop = std::make_shared<StopSignal>();
    worker = std::make_shared<Worker>();
    _ambient_stop = stop;
    _ambient_thread = worker;
  }
  _spawn_thread([this, stop, worker] { _loop_ambient(stop, worker); });
}

// One play of the ambient loop or a foreground worker: start the file; hand the player to its
// field unless the loop has been superseded or effects are off meanwhile (then it is terminated
// and forgotten at once); watch it until it ends or the stop signal is set (looking every watch_seconds where the system cannot wait for both); on a
// stop, terminate it; then release the field if it still holds this player and forget the
// player once it has ended. False when the loop must leave: the player could not be started or
// the loop was superseded before it held it.
bool SoundManager::_play_once(const fs::path& path, double volume, const StopPtr& stop,
                              StopPtr SoundManager::*current_stop, PlayerPtr SoundManager::*current_proc,
                              double watch_seconds) {
  // A play lasts the file's length and a margin at most: a player that hangs (a failing audio
  // output, an unreadable file it spins on) is ended rather than left running.
  const std::optional<double> length = sound_file_seconds(path);
  const auto limit =
      std::chrono::duration<double>(length ? *length + std::max(2.0, 0.25 * *length) : UNKNOWN_LENGTH_LIMIT_S);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
  PlayerPtr proc = _start_afplay(path, volume);
  if (!proc) return false;
  {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (this->*current_stop != stop || !_enabled) {
      // Under the lock, so no successor can see this player; forgetting takes the lock again.
      _terminate_process(proc);
      _forget_process(proc);
      return false;
    }
    this->*current_proc = proc;
  }
  stop->wait_for_player(*proc, deadline, watch_seconds);
  const bool overdue = proc->running() && std::chrono::steady_clock::now() >= deadline;
  if (overdue || stop->set_now()) _terminate_process(proc);
  {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (this->*current_proc == proc) (this->*current_proc).reset();
    if (!proc->running()) _forget_process(proc);
  }
  return true;
}

void SoundManager::_loop_ambient(StopPtr stop, WorkerPtr self) {
  while (!stop->set_now()) {
    double level = 0.0;
    {
      std::lock_guard<std::recursive_mutex> guard(_lock);
      if (!_enabled || _ambient_stop != stop) break;
      level = _volume;
    }
    if (!_play_once(_hud_path, level, stop, &SoundManager::_ambient_stop, &SoundManager::_ambient_proc, 0.2)) break;
    if (stop->set_now()) break;
    stop->wait(0.2);  // the pause between two plays; a stop ends it early
  }
  {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (_ambient_stop == stop) _ambient_stop.reset();
    if (_ambient_thread == self) _ambient_thread.reset();
  }
  self->alive = false;
}

// Stopping a loop or worker: under the lock take its stop signal and its player and clear its
// fields (and the tag, for the foreground); then set the signal, terminate and forget the player.
void SoundManager::_stop_worker(StopPtr SoundManager::*stop_field, WorkerPtr SoundManager::*thread_field,
                                PlayerPtr SoundManager::*proc_field, std::string* tag) {
  StopPtr stop;
  PlayerPtr proc;
  {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    stop = std::exchange(this->*stop_field, nullptr);
    proc = std::exchange(this->*proc_field, nullptr);
    (this->*thread_field).reset();
    if (tag) tag->clear();
  }
  if (stop) stop->set();
  _terminate_process(proc);
  _forget_process(proc);
}

void SoundManager::_stop_ambient() {
  _stop_worker(&SoundManager::_ambient_stop, &SoundManager::_ambient_thread, &SoundManager::_ambient_proc, nullptr);
}

// ---- foreground effects ----

void SoundManager::_stop_foreground() {
  _stop_worker(&SoundManager::_foreground_stop, &SoundManager::_foreground_thread, &SoundManager::_foreground_proc,
               &_foreground_tag);
}

void SoundManager::_play_foreground(const fs::path& path, const std::string& tag, bool loop, double volume_factor,
                                    bool pause_ambient) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return;
  double level = 0.0;
  {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (!_enabled) return;
    // A running thinking loop is not restarted by a second start.
    if (loop && tag == _foreground_tag && _foreground_thread && _foreground_thread->alive) return;
    level = _volume;
  }
  if (pause_ambient) _stop_ambient();
  _stop_foreground();
  const double volume = std::clamp(level * volume_factor, 0.0, 1.0);
  auto stop = std::make_shared<StopSignal>();
  auto worker = std::make_shared<Worker>();
  {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    _foreground_stop = stop;
    _foreground_thread = worker;
    _foreground_tag = tag;
  }
  _spawn_thread([this, path, stop, loop, volume, pause_ambient, worker] {
    _foreground_worker(path, stop, loop, volume, pause_ambient, worker);
  });
}

void SoundManager::_foreground_worker(fs::path path, StopPtr stop, bool loop, double volume, bool resume_ambient,
                                      WorkerPtr self) {
  while (!stop->set_now()) {
    if (!_play_once(path, volume, stop, &SoundManager::_foreground_stop, &SoundManager::_foreground_proc, 0.12)) break;
    if (!loop || stop->set_now()) break;
    stop->wait(0.08);
  }
  bool resume = false;
  {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (_foreground_stop == stop) {
      _foreground_stop.reset();
      _foreground_thread.reset();
      _foreground_tag.clear();
    }
    resume = resume_ambient && _enabled && !_foreground_stop;
  }
  if (resume) start_ambient();
  self->alive = false;
}

// ---- public operations ----

void SoundManager::start_thinking() { _play_foreground(_think_path, "think", true, 0.82, false); }

void SoundManager::stop_thinking() {
  {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (_foreground_tag != "think") return;
  }
  _stop_foreground();
}

void SoundManager::play_success() { _play_foreground(_done_path, "done", false, 0.68, false); }

void SoundManager::play_error() { _play_foreground(_error_path, "error", false, 0.95, true); }

void SoundManager::set_enabled(bool enabled) {
  {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    _enabled = enabled;
  }
  if (enabled) {
    start_ambient();
  } else {
    _stop_ambient();
    _stop_foreground();
  }
}

void SoundManager::set_volume(double volume) {
  std::string tag;
  bool enabled = false;
  {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    _volume = std::clamp(volume, 0.0, 1.0);
    tag = _foreground_tag;
    enabled = _enabled;
  }
  if (tag == "think") {
    _stop_foreground();
    start_thinking();
  } else if (enabled && tag.empty()) {
    _stop_ambient();
    start_ambient();
  }
}

double SoundManager::get_volume() {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  return _volume;
}

void SoundManager::stop_all() {
  std::vector<PlayerPtr> procs;
  StopPtr ambient_stop, foreground_stop;
  {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    _enabled = false;
    std::set<PlayerPtr> collected(_all_sound_procs.begin(), _all_sound_procs.end());
    if (_ambient_proc) collected.insert(_ambient_proc);
    if (_foreground_proc) collected.insert(_foreground_proc);
    procs.assign(collected.begin(), collected.end());
    ambient_stop = std::move(_ambient_stop);
    foreground_stop = std::move(_foreground_stop);
    _ambient_stop.reset();
    _foreground_stop.reset();
    _ambient_proc.reset();
    _foreground_proc.reset();
    _ambient_thread.reset();
    _foreground_thread.reset();
    _foreground_tag.clear();
    _all_sound_procs.clear();
  }
  if (ambient_stop) ambient_stop->set();
  if (foreground_stop) foreground_stop->set();
  for (const auto& proc : procs) _terminate_process(proc);
}

bool SoundManager::enabled() {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  return _enabled;
}

std::string SoundManager::foreground_tag() {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  return _foreground_tag;
}

size_t SoundManager::known_process_count() {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  return _all_sound_procs.size();
}

bool SoundManager::has_ambient_player() {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  return _ambient_proc != nullptr;
}

bool SoundManager::has_foreground_player() {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  return _foreground_proc != nullptr;
}

int SoundManager::watcher_thread_count() {
  std::lock_guard<std::mutex> guard(_threads_lock);
  return _threads_running;
}

}  // namespace ostrel
