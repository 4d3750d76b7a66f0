#!/bin/sh
# Runs a command inside a private D-Bus session whose calendar store is the distribution's own
# Evolution Data Server (source registry and calendar factory, started on demand by the bus from
# their service files), with throw-away HOME and XDG folders, so tests read and write a real
# store without touching the user's calendars. The services end with the bus.
#   with-calendar-store.sh COMMAND...
set -eu
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-calendar.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/runtime" "$scratch/data" "$scratch/config" "$scratch/cache"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/data"
export XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache"
# Settings in memory: no dconf daemon, nothing written to the user's settings.
export GSETTINGS_BACKEND=memory TZ="${TZ:-Europe/Istanbul}"
unset DISPLAY WAYLAND_DISPLAY
dbus-run-session -- "$@"
