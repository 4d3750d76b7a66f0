#!/bin/sh
# Runs a command inside a private D-Bus session with its own gnome-keyring-daemon and a
# throw-away HOME, so tests exercise a real Secret Service without touching the user's keyring.
#   with-keyring.sh COMMAND...           the login keyring is unlocked
#   with-keyring.sh --locked COMMAND...  the login keyring exists but is locked (no prompt can
#                                        be shown: there is no display)
set -eu
locked=""
if [ "${1:-}" = "--locked" ]; then
  locked=1
  shift
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share" XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_CONFIG_HOME="$scratch/home/.config" OSTREL_TEST_PRIVATE_KEYRING=1
unset DISPLAY WAYLAND_DISPLAY
if [ -n "$locked" ]; then export OSTREL_TEST_KEYRING_LOCKED=1; fi
# The daemons end with the session bus when dbus-run-session returns.
dbus-run-session -- sh -c '
  printf %s ostrel-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  if [ -n "${OSTREL_TEST_KEYRING_LOCKED:-}" ]; then
    # An item makes the daemon write the login keyring; a fresh daemon then loads it locked.
    printf %s unused | secret-tool store --label=ostrel-test service ostrel-test username unused
    gnome-keyring-daemon --replace --components=secrets >/dev/null 2>&1 </dev/null
  fi
  exec "$@"
' with-keyring "$@"
