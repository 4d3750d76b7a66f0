#include "ui/ordered_runner.h"

namespace ostrel {

void OrderedRunner::run(const std::function<void(std::function<void()>)>& spawn, std::function<void()> work) {
  unsigned long long ticket = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    ticket = next_ticket_++;
  }
  spawn([this, ticket, work = std::move(work)] {
    {
      std::unique_lock<std::mutex> guard(lock_);
      turn_.wait(guard, [&] { return serving_ == ticket; });
    }
    // The next ticket is served even when the work throws, or every later one would wait forever.
    struct ServeNext {
      OrderedRunner& runner;
      ~ServeNext() {
        {
          std::lock_guard<std::mutex> guard(runner.lock_);
          ++runner.serving_;
        }
        runner.turn_.notify_all();
      }
    } serve_next{*this};
    work();
  });
}

}  // namespace ostrel
