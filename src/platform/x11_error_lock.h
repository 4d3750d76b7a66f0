#pragma once
// Xlib keeps one error handler for the whole process. Code that installs its own for the span of
// some requests holds this lock for that span, so two such spans (a screen capture and an input
// action on other threads) never interleave: one would otherwise put back the other's handler,
// or Xlib's default one, which ends the process at the next protocol error. Any thread.
#include <mutex>

namespace ostrel {

inline std::mutex& x11_error_handler_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace ostrel
