/*
 * Sorts the session by environment variables, an unset one counting as empty; Wayland is tested
 * first because a session with XWayland sets DISPLAY as well.
 */
#include "platform/desktop_session.h"

#include <cstdlib>
#include <string_view>

namespace ostrel {

namespace {

std::string_view env_text(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string_view(value) : std::string_view();
}

}  // namespace

DisplayServer display_server() {
  if (!env_text("WAYLAND_DISPLAY").empty() || env_text("XDG_SESSION_TYPE") == "wayland") return DisplayServer::wayland;
  if (!env_text("DISPLAY").empty()) return DisplayServer::x11;
  return DisplayServer::none;
}

}  // namespace ostrel
