#pragma once
// The D-Bus session bus of this login, as the keyring and the calendar store reach it. Reads
// and changes the process environment: call `refuse_session_bus_autolaunch` once at start,
// before other threads run; `has_session_bus` from any thread after that.
namespace ostrel {

// True when this login has a session bus: DBUS_SESSION_BUS_ADDRESS names one, or the
// systemd-style socket $XDG_RUNTIME_DIR/bus exists (its address is then exported, so the
// libraries and the children use it). False for the refusing address below.
bool has_session_bus();

// Without a session bus, GLib and libdbus start one of their own on an X11 display
// ("autolaunch"), and that bus, with the keyring daemon it activates, stays running after the
// program ends. When `has_session_bus` is false this points DBUS_SESSION_BUS_ADDRESS at an
// address that refuses at once, for this process and its children; the keys then go to the
// secrets file. Elsewhere than Linux it does nothing.
void refuse_session_bus_autolaunch();

}  // namespace ostrel
