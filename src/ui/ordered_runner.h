#pragma once
// Runs work on short-lived threads, one item after the other in the order handed in, so that
// two quick reports of a toggle (paused, then running) reach the session in that order. The
// caller never waits. `spawn` starts one thread (the window's tracked background threads).
// Any thread may call run.
#include <condition_variable>
#include <functional>
#include <mutex>

namespace ostrel {

class OrderedRunner {
 public:
  void run(const std::function<void(std::function<void()>)>& spawn, std::function<void()> work);

 private:
  std::mutex lock_;
  std::condition_variable turn_;
  unsigned long long next_ticket_ = 0;
  unsigned long long serving_ = 0;
};

}  // namespace ostrel
