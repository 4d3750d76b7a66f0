// A process that ends while PortAudio starts must not leave the audio system locked: the JACK
// client library keeps a lock in shared memory (/dev/shm) that a process ending at the wrong
// moment never releases, and every later PortAudio start on the machine then hangs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "session/audio.h"

namespace ostrel::testing {
namespace {

// Starts audio on a thread of its own, as the session does, and after `delay`, whatever the
// start has reached, ends the process as the program's ways out do: at once, once audio is not
// starting.
[[noreturn]] void start_audio_and_exit_after(std::chrono::microseconds delay) {
  std::thread([] {
    try {
      ensure_portaudio();
    } catch (const std::exception&) {
      // No device is no lock: the start still ran.
    }
  }).detach();
  std::this_thread::sleep_for(delay);
  wait_for_audio_start(AUDIO_START_WAIT_AT_EXIT);
  std::_Exit(0);
}

// Waits at most `limit` for the child to end; a child still running is killed.
bool ends_within(pid_t child, std::chrono::milliseconds limit, int& status) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Whether audio starts within `limit` in a fresh process.
bool audio_starts_within(std::chrono::milliseconds limit) {
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      ensure_portaudio();
    } catch (const std::exception&) {
    }
    ::_exit(0);
  }
  int status = 0;
  return ends_within(child, limit, status);
}

// Runs the whole check in a child with a /dev/shm of its own, so that a failure cannot lock the
// audio of the machine it runs on. Exit status 0: audio still starts; 3: it hangs; 4: no private
// /dev/shm could be had (not root).
[[noreturn]] void run_in_private_shared_memory() {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=64m") != 0)
    ::_exit(4);
  // Processes ending all through the start's first 16 ms, a quarter of a millisecond apart.
  for (int i = 0; i < 320; ++i) {
    const auto started = std::chrono::steady_clock::now();
    const pid_t worker = ::fork();
    if (worker == 0) start_audio_and_exit_after(std::chrono::microseconds(250 * (i % 64)));
    ::waitpid(worker, nullptr, 0);
    // A worker that waited that long found audio locked already: the rest would only wait too.
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(1)) break;
  }
  ::_exit(audio_starts_within(std::chrono::seconds(10)) ? 0 : 3);
}

TEST(AudioStart, ProcessesEndingWhileAudioStartsLeaveTheNextStartWorking) {
  std::fflush(nullptr);  // the children must not write this process's buffered output again
  const pid_t sandbox = ::fork();
  ASSERT_GE(sandbox, 0);
  if (sandbox == 0) run_in_private_shared_memory();
  int status = 0;
  ASSERT_TRUE(ends_within(sandbox, std::chrono::seconds(90), status)) << "the check did not end";
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  if (WEXITSTATUS(status) == 4) GTEST_SKIP() << "no private /dev/shm (needs root)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "audio no longer starts after processes ended during its start";
}

}  // namespace
}  // namespace ostrel::testing
