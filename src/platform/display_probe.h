#pragma once
// Whether the window can be shown: a display server answers at the address the environment
// names. Checked before the window toolkit starts, because the toolkit ends the process when it
// cannot open its display. Any thread; reads the environment on every call.
#include <string>

namespace ostrel {

struct DisplayProbe {
  bool reachable = false;
  std::string detail;     // what was tried, for the console line when nothing answers
  std::string platforms;  // the toolkit's plugins to try, in order ("wayland;xcb", "xcb"); empty: its own choice
};

// QT_QPA_PLATFORM set (offscreen, a chosen plugin): taken as given. Otherwise, on Linux and
// the other X11/Wayland systems: the Wayland socket of WAYLAND_DISPLAY (relative to
// XDG_RUNTIME_DIR) or the X server of DISPLAY (its local socket, or TCP port 6000 + n for
// host:n, as SSH forwarding uses) must accept a connection within two seconds. macOS and
// Windows always have their window system. A Wayland display that answers is tried natively
// first, with X (XWayland) behind it.
DisplayProbe probe_display();

}  // namespace ostrel
