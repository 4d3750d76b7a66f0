/*
 * Routes a capture to the macOS screen helper or, on Linux, to the X11 code in this process.
 */
#include "tools/screen_capture.h"

#include "platform/platform_name.h"
#include "tools/screen_helper.h"
#if defined(__linux__)
#include "tools/screen_capture_x11.h"
#endif

namespace ostrel {

CaptureRun capture_active_window(std::chrono::milliseconds timeout) {
  if (is_macos()) {
    const HelperOutcome outcome = screen_helper_bridge().run_helper(SCREEN_CAPTURE_MODE, std::nullopt, timeout);
    return {outcome.ok, outcome.text};
  }
#if defined(__linux__)
  // The time-out has no effect here, and a failed capture still returns true, with its reason in
  // the reply.
  return {true, capture_active_window_x11().dump()};
#else
  return {false, "Bu sistemde ekran yakalama yolu yok."};
#endif
}

}  // namespace ostrel
