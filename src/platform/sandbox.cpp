// What every system's sandbox shares: the environment variables a sandboxed command never gets.
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/sandbox.h"

#if !defined(_WIN32)
// POSIX leaves this declaration to the program. Inside the namespace it would name a different
// variable, ostrel::environ, which nothing defines.
extern char** environ;
#endif

namespace ostrel {

namespace {

// Addresses of buses, agents, displays and session managers: a way out of the sandbox.
constexpr std::string_view DROPPED_NAMES[] = {"DBUS_SESSION_BUS_ADDRESS",
                                              "DBUS_SYSTEM_BUS_ADDRESS",
                                              "DISPLAY",
                                              "WAYLAND_DISPLAY",
                                              "WAYLAND_SOCKET",
                                              "XAUTHORITY",
                                              "SSH_AUTH_SOCK",
                                              "SSH_AGENT_PID",
                                              "GPG_AGENT_INFO",
                                              "GNOME_KEYRING_CONTROL",
                                              "GNOME_KEYRING_PID",
                                              "SESSION_MANAGER",
                                              "KRB5CCNAME",
                                              "SWAYSOCK",
                                              "I3SOCK",
                                              "HYPRLAND_INSTANCE_SIGNATURE"};

// Parts of a name that mark a secret (GEMINI_API_KEY, GITHUB_TOKEN, PGPASSWORD, ...).
constexpr std::string_view SECRET_MARKERS[] = {"KEY", "TOKEN", "SECRET", "PASSWORD", "PASSWD", "CREDENTIAL", "COOKIE"};

// The first list matches whole names, the second any part of one: display is dropped and
// DISPLAY_SCALE stays, but MONKEY goes because it contains KEY.
bool is_dropped(std::string_view name) {
  std::string upper(name);
  // Both lists are upper case, so github_token must be folded to match TOKEN. Only a to z change,
  // whatever the locale.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  if (std::find(std::begin(DROPPED_NAMES), std::end(DROPPED_NAMES), upper) != std::end(DROPPED_NAMES)) return true;
  return std::any_of(std::begin(SECRET_MARKERS), std::end(SECRET_MARKERS),
                     [&](std::string_view marker) { return upper.find(marker) != std::string::npos; });
}

}  // namespace

std::vector<std::string> sandbox_dropped_variables() {
  std::vector<std::string> names;
#if defined(_WIN32)
  char** entries = _environ;
#else
  char** entries = environ;
#endif
  // A null pointer ends the block, and the block itself may be null. It is read in place, so no
  // other thread may change the environment meanwhile.
  for (char** entry = entries; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // Starting at the second character keeps Windows entries such as =C:=C:\dir whole, with =C: as
    // the name. Without an equals sign the entire entry is the name.
    const std::size_t equals = text.find('=', 1);
    const std::string_view name = text.substr(0, equals);
    // Copied in its original spelling, since the view points into the environment block.
    if (!name.empty() && is_dropped(name)) names.emplace_back(name);
  }
  return names;
}

}  // namespace ostrel
