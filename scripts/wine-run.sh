#!/usr/bin/env bash
# Runs a Windows program under Wine in a prefix of its own (the Windows build's tests and
# GoogleTest's listing of their cases). The prefix is made on first use, under a lock so that
# tests started together make it once, with Wine's null display driver: nothing needs or
# opens an X display, and programs that ask for a window get one that is never shown; and with
# no sound driver, so programs see no audio device at all (the ALSA file route the Linux tests
# use is out of a Windows program's reach: Wine reads its variables on its own host side). Web
# addresses handed to ShellExecute go to tests/tools/wine-url-recorder.sh, never to a browser.
# Usage: scripts/wine-run.sh <prefix folder> <program.exe> [arguments...]
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer offered, no desktop menu entries written for the prefix.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

wine=$(command -v wine64 || command -v wine || true)
if [ -z "$wine" ] && [ -x /usr/lib/wine/wine64 ]; then wine=/usr/lib/wine/wine64; fi
[ -n "$wine" ] || { echo "wine-run: no wine64 (apt install wine64)" >&2; exit 127; }

# Raised whenever the prefix's settings change, so that an older prefix is made again.
layout=3
if [ "$(cat "$prefix/.ready" 2>/dev/null)" != "$layout" ]; then
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  if [ "$(cat "$prefix/.ready" 2>/dev/null)" != "$layout" ]; then
    rm -rf "$prefix"
    started=$(date +%s.%N)
    "$wine" wineboot --init >/dev/null 2>&1 || true
    "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d '' /f >/dev/null 2>&1
    recorder=$(cd "$(dirname "$0")/../tests/tools" && pwd)/wine-url-recorder.sh
    for kind in Browsers Mailers; do
      "$wine" reg add 'HKCU\Software\Wine\WineBrowser' /v "$kind" /d "$recorder" /f >/dev/null 2>&1
    done
    "$wine" wineboot --shutdown >/dev/null 2>&1 || true
    [ -d "$prefix/drive_c/windows" ] || { echo "wine-run: wineboot made no prefix in $prefix" >&2; exit 1; }
    awk -v a="$started" -v b="$(date +%s.%N)" -v p="$prefix" \
      'BEGIN { printf "wine-run: made the Wine prefix %s in %.1f s\n", p, b - a }' >&2
    echo "$layout" >"$prefix/.ready"
  fi
  exec 9>&-
fi

# Wine starts its helper processes (services, the desktop process, rpcss) from whichever
# program first needs them, and they keep that program's standard output and error open for as
# long as the Wine server lives. Were those the caller's own (ctest's pipe), the caller would wait
# for an end of output that comes only when every other test is over. So the program writes to
# files of its own, which are passed on once it ends.
output=$(mktemp -d)
trap 'rm -rf "$output"' EXIT
trap 'kill -TERM "$child" 2>/dev/null' TERM INT
"$wine" "$@" >"$output/out" 2>"$output/err" &
child=$!
status=0
wait "$child" || status=$?
if [ "$status" -gt 128 ] && kill -0 "$child" 2>/dev/null; then wait "$child" || status=$?; fi
cat "$output/out"
cat "$output/err" >&2
exit "$status"
