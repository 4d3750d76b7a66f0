/*
 * Runs a private Xvfb process for as long as the object lives. The constructor forks, turns the
 * child into Xvfb and waits on a pipe for the display number; the destructor and the failed-start
 * path share stop(), which ends and reaps the child. The environment is left alone, so a caller
 * has to pass display() on itself.
 */
#pragma once
// An X server of the test's own: Xvfb on a free display number (it reports the number through
// -displayfd), ended by the destructor. Linux only.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace ostrel::testing {

class XvfbServer {
 public:
  explicit XvfbServer(const std::string& screen = "640x480x24") {
    int report[2];
    if (::pipe(report) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::close(report[0]);
      // The pipe is made without close-on-exec, so this descriptor number stays valid inside Xvfb.
      const std::string fd = std::to_string(report[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(report[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polling in 200 ms slices lets the 20 s deadline be checked while nothing arrives, and the
    // digits may come in several reads.
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd wait{report[0], POLLIN, 0};
      if (::poll(&wait, 1, 200) <= 0) continue;
      char buffer[16];
      ssize_t got = ::read(report[0], buffer, sizeof buffer);
      if (got <= 0) break;
      number.append(buffer, static_cast<size_t>(got));
    }
    ::close(report[0]);
    if (number.find('\n') == std::string::npos) {
      // The destructor does not run when a constructor throws, so the child is reaped here.
      stop();
      throw std::runtime_error("Xvfb did not report a display");
    }
    display_ = ":" + number.substr(0, number.find('\n'));
  }
  ~XvfbServer() { stop(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  const std::string& display() const { return display_; }

 private:
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace ostrel::testing
