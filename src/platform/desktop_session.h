#pragma once
// Which display server a Linux desktop session runs on, read from the environment on every
// call (tests set it). Any thread.
namespace ostrel {

enum class DisplayServer {
  none,     // no graphical session reachable (neither variable below is set)
  x11,      // DISPLAY is set and the session is not Wayland
  wayland,  // WAYLAND_DISPLAY is set, or XDG_SESSION_TYPE is "wayland"
};

// A Wayland session that also offers an X server (XWayland) counts as Wayland: programs that
// drive X input or the X clipboard reach only the X clients of such a session.
DisplayServer display_server();

}  // namespace ostrel
