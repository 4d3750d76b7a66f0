#!/usr/bin/env bash
# Runs every test with ctest. Tests that need a D-Bus session and a keyring start their own.
# The HUD tests draw offscreen, so no display is needed (and none is used when there is one).
set -euo pipefail
build_dir=${1:-build/default}
export QT_QPA_PLATFORM=offscreen
# PortAudio starts the JACK client library, which keeps a lock in /dev/shm/jack_db-<uid>. A
# process killed while audio was starting (a test's time-out, an interrupted run) leaves that
# lock held, and every later start of audio on the machine then hangs. Without a JACK server
# running the folder holds nothing else; it is made again by the next start.
if ! pgrep -u "$(id -u)" -x 'jackd|jackdbus' >/dev/null 2>&1; then
  rm -rf "/dev/shm/jack_db-$(id -u)"
fi
cd "$build_dir"
ctest --output-on-failure -j "$(nproc 2>/dev/null || echo 2)" --timeout 300
