#!/usr/bin/env bash
# Builds the Windows core and its tests with mingw-w64 (preset windows, build/windows) and runs
# them under Wine, in a Wine prefix of the build folder made on first use with the null display
# driver (no X display needed). Every Wine process is ended when the script ends, however it
# ends. The libraries come from scripts/windows-deps.sh (Debian's sources, built once).
# Usage: scripts/run-windows-tests.sh [--if-available]   (--if-available: succeed, saying why,
# when mingw-w64 or Wine is not installed)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

missing=""
command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing="g++-mingw-w64-x86-64-posix"
command -v wine64 >/dev/null || command -v wine >/dev/null || [ -x /usr/lib/wine/wine64 ] || missing="$missing wine64"
if [ -n "$missing" ]; then
  if [ "${1:-}" = "--if-available" ]; then
    echo "windows-tests: skipped, not installed: $missing (scripts/install-deps.sh installs them)"
    exit 0
  fi
  echo "windows-tests: not installed: $missing (scripts/install-deps.sh installs them)" >&2
  exit 1
fi

build=$root/build/windows
export WINEPREFIX=$build/wine
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
# Whatever Wine left running (its server, services started in the prefix) ends with the script.
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT

seconds() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(seconds)" 'BEGIN { printf "%.1f", b - a }'; }

started=$(seconds)
scripts/windows-deps.sh
echo "windows-tests: libraries ready in $(elapsed "$started") s"

step=$(seconds)
cmake --preset windows >/dev/null
# The build lists each binary's test cases by running it under Wine; the first such run makes
# the prefix (wineboot, measured and printed by scripts/wine-run.sh).
cmake --build --preset windows
echo "windows-tests: built in $(elapsed "$step") s"

step=$(seconds)
status=0
# A session test now and then hangs under Wine when many run at once (about one run in three,
# never the same test, not seen alone; the cause is not known): a test that times out is run once
# more, and fails when it hangs again.
ctest --test-dir "$build" --output-on-failure -j "$(nproc 2>/dev/null || echo 2)" --timeout 120 --repeat after-timeout:2 || status=$?
echo "windows-tests: ran in $(elapsed "$step") s, $(elapsed "$started") s in all"
exit "$status"
