#!/bin/sh
# Runs a command inside a private D-Bus session with its own unlocked gnome-keyring-daemon and
# a throw-away HOME, so tests exercise a real Secret Service without touching the user's keyring.
set -eu
# The daemon ends with the session bus when dbus-run-session returns.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share" XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_CONFIG_HOME="$scratch/home/.config" OSTREL_TEST_PRIVATE_KEYRING=1
unset DISPLAY WAYLAND_DISPLAY
dbus-run-session -- sh -c '
  printf %s ostrel-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"
' with-keyring "$@"
