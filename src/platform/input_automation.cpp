/*
 * Holds the fail-safe's corner test and refusal text, and hands callers one shared input facility
 * that is opened on demand under a lock.
 */
#include "platform/input_automation.h"

#include <mutex>

#include "platform/input_automation_backend.h"

namespace ostrel {

bool pointer_in_corner(int x, int y, int width, int height) {
  // Both edges must be met at once: on a 1920 x 1080 screen (1919, 0) is a corner, (1919, 500) is
  // not.
  const bool left_or_right = x <= 0 || x >= width - 1;
  const bool top_or_bottom = y <= 0 || y >= height - 1;
  return left_or_right && top_or_bottom;
}

std::string fail_safe_error(int x, int y) {
  return "fail-safe triggered: the pointer is in a screen corner (" + std::to_string(x) + ", " + std::to_string(y) +
         "); move it away from the corner to run actions again";
}

AutomationLoad input_automation() {
  static std::mutex guard;
  static std::unique_ptr<InputAutomation> loaded;
  std::lock_guard lock(guard);
  AutomationLoad load;
  if (!loaded) loaded = open_input_automation(load.error, load.install_hint);
  load.facility = loaded.get();
  if (load.facility != nullptr) {
    load.error.clear();
    load.install_hint.clear();
  }
  return load;
}

}  // namespace ostrel
