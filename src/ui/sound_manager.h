#pragma once
// The HUD's sounds: an ambient background loop, a thinking loop and two one-shot effects
// (success, error), each one run of a command-line player in a child process of its own
// process group. The player is `afplay -v VOL FILE` on macOS and `mpg123 -q -f SCALE FILE`
// on Linux; on Windows nothing plays.
//
// Every public operation returns at once (it waits at most for the termination of the players
// it replaces); the sounds are watched by small detached threads. All state is guarded by one
// re-entrant lock, so the operations may be called from any thread, normally the UI thread.
// The public operations are virtual so the window's tests can record them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/process.h"

namespace ostrel {

// The volume as the player's command line writes it: two decimals, "0.20", "0.16".
std::string format_volume(double volume);

// The player command line for the running platform (platform_name()); empty on Windows.
std::vector<std::string> player_command(const std::filesystem::path& file, double volume);

class SoundManager {
 public:
  // The sound files are looked up in sfx_dir (HUD.mp3, Think.mp3, Done.mp3, Error.mp3);
  // whether a file exists is tested each time it is about to be played.
  explicit SoundManager(std::filesystem::path sfx_dir);
  SoundManager();           // the application folder's SFX
  virtual ~SoundManager();  // stops every sound and waits for the watcher threads
  SoundManager(const SoundManager&) = delete;
  SoundManager& operator=(const SoundManager&) = delete;

  virtual void start_ambient();
  virtual void start_thinking();
  virtual void stop_thinking();
  virtual void play_success();
  virtual void play_error();
  virtual void set_enabled(bool enabled);
  virtual void set_volume(double volume);
  virtual double get_volume();
  virtual void stop_all();

  // For tests and diagnostics.
  bool enabled();
  std::string foreground_tag();
  size_t known_process_count();
  bool has_ambient_player();
  bool has_foreground_player();
  int watcher_thread_count();  // ambient loops and foreground workers not yet ended

 protected:
  // A player child process; its own mutex keeps polling and signalling apart. Lock order:
  // _lock, then a player's lock (a superseded loop terminates its player under _lock); nothing
  // takes _lock while holding a player's lock.
  struct Player {
    explicit Player(ChildProcess c) : child(std::move(c)) {}
    std::mutex lock;
    ChildProcess child;
    bool running();
  };
  using PlayerPtr = std::shared_ptr<Player>;

  // A one-shot event a thread can wait on with a time-out, alone or together with a player's
  // end (on Linux through a pidfd and an eventfd in one poll, so a watcher sleeps until
  // something happens; elsewhere it looks every `poll_seconds`).
  struct StopSignal {
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;
    std::mutex lock;
    std::condition_variable cv;
    bool is_set = false;
    int wake_fd = -1;  // readable once set (Linux), else -1
    void set();
    bool wait(double seconds);  // true when set
    bool set_now();
    // Until the player has ended, the signal is set or `deadline` passed.
    void wait_for_player(Player& player, std::chrono::steady_clock::time_point deadline, double poll_seconds);
  };
  using StopPtr = std::shared_ptr<StopSignal>;

  // Liveness of one watcher thread.
  struct Worker {
    std::atomic<bool> alive{true};
  };
  using WorkerPtr = std::shared_ptr<Worker>;

  PlayerPtr _start_afplay(const std::filesystem::path& path, double volume);
  void _terminate_process(const PlayerPtr& proc);
  void _forget_process(const PlayerPtr& proc);
  void _loop_ambient(StopPtr stop, WorkerPtr self);
  void _stop_ambient();
  void _stop_foreground();
  void _play_foreground(const std::filesystem::path& path, const std::string& tag, bool loop = false,
                        double volume_factor = 1.0, bool pause_ambient = true);
  void _foreground_worker(std::filesystem::path path, StopPtr stop, bool loop, double volume, bool resume_ambient,
                          WorkerPtr self);

 private:
  template <class F>
  void _spawn_thread(F&& body);
  void _stop_worker(StopPtr SoundManager::*stop_field, WorkerPtr SoundManager::*thread_field,
                    PlayerPtr SoundManager::*proc_field, std::string* tag);
  bool _play_once(const std::filesystem::path& path, double volume, const StopPtr& stop,
                  StopPtr SoundManager::*current_stop, PlayerPtr SoundManager::*current_proc, double watch_seconds);

  std::filesystem::path _hud_path, _think_path, _done_path, _error_path;

  // Guarded by _lock, in this order.
  bool _enabled = true;
  PlayerPtr _ambient_proc;
  double _volume = 0.2;
  StopPtr _ambient_stop;
  WorkerPtr _ambient_thread;
  PlayerPtr _foreground_proc;
  StopPtr _foreground_stop;
  WorkerPtr _foreground_thread;
  std::string _foreground_tag;
  std::set<PlayerPtr> _all_sound_procs;
  std::recursive_mutex _lock;

  // Detached watcher threads still running; the destructor waits for them.
  std::mutex _threads_lock;
  std::condition_variable _threads_cv;
  int _threads_running = 0;
};

}  // namespace ostrel
