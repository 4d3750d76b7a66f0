/*
 * Settles on Linux which session bus address this process and its children see: one already set
 * decides alone, otherwise a socket in the runtime folder is exported, otherwise the refusing
 * address can be written. The environment holds the outcome, so later calls read it back.
 */
#include "platform/session_bus.h"

#include <cstdlib>
#include <string>
#include <string_view>

#if defined(__linux__)
#include <sys/stat.h>
#endif

namespace ostrel {

namespace {

// A path below a file can never be connected to, so every connection fails at once.
constexpr std::string_view REFUSING_ADDRESS = "unix:path=/dev/null/no-session-bus";

}  // namespace

bool has_session_bus() {
#if defined(__linux__)
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return std::string_view(address) != REFUSING_ADDRESS;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  const std::string socket = std::string(runtime) + "/bus";
  struct stat info {};
  if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
  return true;
#else
  return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
#endif
}

void refuse_session_bus_autolaunch() {
#if defined(__linux__)
  // Calling this again changes nothing: the refusing address counts as no bus and is written once
  // more.
  if (!has_session_bus()) ::setenv("DBUS_SESSION_BUS_ADDRESS", std::string(REFUSING_ADDRESS).c_str(), 1);
#endif
}

}  // namespace ostrel
