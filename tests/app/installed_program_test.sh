#!/usr/bin/env bash
# The program as a user installs it: `cmake --install` into a scratch prefix, the .deb built by
# CPack, and the start without a display. Usage: installed_program_test.sh MODE BUILD_DIR PROGRAM
#   layout   install, validate the desktop entry, run the installed program from outside the checkout
#   package  build the .deb, unpack it into a scratch root, check its files and its Depends
#   nodisplay  the built program without any display falls back to the terminal face
#   nobus    on a display without a D-Bus session the program starts no bus and leaves nothing running
set -euo pipefail
mode=$1
build_dir=$2
program=$3

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-install-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
expect_file() { [ -e "$1" ] || fail "missing $1"; }

# A user's environment: no APPDATA, no application folder override, a home of its own, no display,
# the credential store out of reach, and the Live API on a closed loopback port.
as_user() {
  env -u APPDATA -u OSTREL_APP_DIR -u XDG_DATA_HOME -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    HOME="$scratch/home" DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/no-bus" \
    OSTREL_LIVE_URL="ws://127.0.0.1:9/ws" "$@"
}

case "$mode" in
layout)
  prefix="$scratch/prefix"
  cmake --install "$build_dir" --prefix "$prefix" >"$scratch/install.log" || { cat "$scratch/install.log"; fail "install"; }
  for path in bin/ostrel share/applications/ostrel.desktop share/icons/hicolor/256x256/apps/ostrel.png \
              share/ostrel/core/prompt.txt share/ostrel/SFX/HUD.mp3 share/ostrel/Icon/ostrel.png \
              share/ostrel/config share/ostrel/memory share/ostrel/helpers share/ostrel/Fonts; do
    expect_file "$prefix/$path"
  done
  if [ -x "$build_dir/ostrel-organizer-helper" ]; then expect_file "$prefix/libexec/ostrel/ostrel-organizer-helper"; fi
  [ -z "$(find "$prefix" -name 'api_keys.json' -o -name 'memory.json' -o -name OstrelAssistant)" ] ||
    fail "per-user files were installed"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$prefix/share/applications/ostrel.desktop" || fail "desktop entry does not validate"
  fi
  # One main category, so menus list the program once.
  categories=$(sed -n 's/^Categories=//p' "$prefix/share/applications/ostrel.desktop")
  main=0
  for category in ${categories//;/ }; do
    case "$category" in AudioVideo|Audio|Video|Development|Education|Game|Graphics|Network|Office|Science|Settings|System|Utility) main=$((main + 1)) ;; esac
  done
  [ "$main" -eq 1 ] || fail "the desktop entry names $main main categories: $categories"
  # Every symbol the control row and the state line draw (shutdown, muted, live, pause, resume,
  # stop, a tool at work) has a font here that covers it; without one they show empty boxes.
  if command -v fc-list >/dev/null; then
    for code in 23fb 1f507 1f399 23f8 25b6 23f9 2699; do
      [ -n "$(fc-list ":charset=$code" family)" ] || fail "no installed font covers U+$code of the control row"
    done
  fi

  mkdir -p "$scratch/elsewhere"
  cd "$scratch/elsewhere"
  out=$(as_user "$prefix/bin/ostrel" call-tool sys_info '{"query": "saat"}') || fail "call-tool sys_info"
  [[ "$out" == Saat:* ]] || fail "sys_info answered: $out"
  # A stored fact lands in the per-user data home, never in the shared installed folder.
  as_user "$prefix/bin/ostrel" call-tool save_memory '{"category": "notes", "key": "kurulum", "value": "tamam"}' >/dev/null ||
    fail "call-tool save_memory"
  stored="$scratch/home/.local/share/OstrelAssistant/memory/memory.json"
  expect_file "$stored"
  grep -q '"tamam"' "$stored" || fail "the fact is not in $stored"
  [ ! -e "$prefix/share/ostrel/OstrelAssistant" ] || fail "data written into the installed folder"
  as_user XDG_DATA_HOME="$scratch/xdg" "$prefix/bin/ostrel" call-tool save_memory \
    '{"category": "notes", "key": "xdg", "value": "burada"}' >/dev/null || fail "call-tool with XDG_DATA_HOME"
  grep -q '"burada"' "$scratch/xdg/OstrelAssistant/memory/memory.json" || fail "XDG_DATA_HOME not followed"

  # The installed program finds its organizer helper (replaced here by one that records its start).
  helper="$prefix/libexec/ostrel/ostrel-organizer-helper"
  if [ -x "$helper" ]; then
    printf '#!/bin/sh\ntouch "%s"\nfor last; do :; done\nprintf %%s %s > "$last"\n' \
      "$scratch/helper-started" "'{\"ok\": true, \"events\": []}'" > "$helper"
    as_user "$prefix/bin/ostrel" call-tool get_calendar_events '{"query": "bugün"}' >/dev/null ||
      fail "call-tool get_calendar_events"
    expect_file "$scratch/helper-started"
  fi

  # The terminal face of the installed program: the key asked for and saved, end of input ends it.
  console=$(printf 'test-key-123456\n' | as_user "$prefix/bin/ostrel" --console 2>&1) || fail "console ended with $?: $console"
  [[ "$console" == *"OSTREL kapatılıyor"* ]] || fail "console output: $console"
  expect_file "$scratch/home/.local/share/OstrelAssistant/config/api_keys.json"

  version=$(as_user "$prefix/bin/ostrel" --version) || fail "--version"
  [[ "$version" =~ ^ostrel\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed: $version"
  help=$(as_user "$prefix/bin/ostrel" --help) || fail "--help"
  for word in --console call-tool --version OSTREL_LIVE_URL APPDATA XDG_DATA_HOME; do
    [[ "$help" == *"$word"* ]] || fail "--help does not mention $word"
  done
  set +e
  as_user "$prefix/bin/ostrel" --no-such-option >/dev/null 2>&1
  [ $? -eq 2 ] || fail "an unknown option must end with status 2"
  ;;

package)
  command -v dpkg-deb >/dev/null || { echo "dpkg-deb is not installed: nothing to check"; exit 0; }
  (cd "$scratch" && cpack -G DEB -B "$scratch/out" --config "$build_dir/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1) ||
    { cat "$scratch/cpack.log"; fail "cpack"; }
  deb=$(ls "$scratch"/out/*.deb | head -n 1)
  expect_file "$deb"
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in libc6 libqt6widgets6 libcurl4 libportaudio2 libsecret-1-0; do
    [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
  done
  [ "$(dpkg-deb -f "$deb" Package)" = ostrel ] || fail "package name"
  # What a desktop without them lacks at run time: the control row's symbols, the calendar and
  # reminder store, the shell tool's sandbox, the README's `secret-tool`.
  recommends=$(dpkg-deb -f "$deb" Recommends)
  for pkg in fonts-symbola evolution-data-server bubblewrap libsecret-tools mpg123; do
    [[ ", $recommends," == *", $pkg"[,\ ]* ]] || fail "Recommends lacks $pkg: $recommends"
  done
  dpkg -x "$deb" "$scratch/root"
  for path in usr/bin/ostrel usr/share/applications/ostrel.desktop usr/share/icons/hicolor/256x256/apps/ostrel.png \
              usr/share/ostrel/core/prompt.txt usr/share/ostrel/SFX/Done.mp3 usr/share/doc/ostrel/README.md; do
    expect_file "$scratch/root/$path"
  done
  [ -x "$scratch/root/usr/bin/ostrel" ] || fail "the program is not executable"
  # The unpacked program finds its data beside it.
  out=$(as_user "$scratch/root/usr/bin/ostrel" call-tool read_file '{"path": "core/prompt.txt"}') || fail "read_file"
  first_line=$(head -n 1 "$scratch/root/usr/share/ostrel/core/prompt.txt")
  [ -n "$first_line" ] && [[ "$out" == *"$first_line"* ]] || fail "the unpacked program did not find its data: $out"
  ;;

nodisplay)
  for display in "" ":987" "nosuchhost.invalid:0"; do
    if [ -n "$display" ]; then set -- APPDATA="$scratch/appdata" DISPLAY="$display"; else set -- APPDATA="$scratch/appdata"; fi
    set +e
    result=$(printf 'test-key-123456\n' | as_user "$@" "$program" 2>"$scratch/err")
    status=$?
    set -e
    [ "$status" -eq 0 ] || fail "display '$display': status $status; $(cat "$scratch/err")"
    grep -q "^no display: starting the terminal face; use --console to choose it directly" "$scratch/err" ||
      fail "display '$display': no clear line on standard error: $(cat "$scratch/err")"
    [[ "$result" == *"OSTREL kapatılıyor"* ]] || fail "display '$display': the terminal face did not run: $result"
  done
  ;;
nobus)
  # On an X display without a session bus, the program starts no bus of its own: an
  # autolaunched dbus-daemon, and the keyring daemon it activates, would outlive it.
  command -v Xvfb >/dev/null || { echo "Xvfb is not installed: nothing to check"; exit 0; }
  mkfifo "$scratch/displayfd"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x720x24 3>"$scratch/displayfd" 2>/dev/null &
  xvfb=$!
  window=""
  trap 'kill -9 $window $xvfb 2>/dev/null || true; rm -rf "$scratch"' EXIT
  display_number=$(head -n 1 "$scratch/displayfd")
  [ -n "$display_number" ] || fail "Xvfb did not start"
  mark="OSTREL_NOBUS_TEST=$scratch"
  started_here() {  # processes whose environment carries this run's mark
    local environ
    for environ in /proc/[0-9]*/environ; do
      if { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qxF "$mark"; then echo "${environ//[^0-9]/}"; fi
    done
  }
  mkdir -p "$scratch/runtime" "$scratch/home"
  chmod 700 "$scratch/runtime"
  no_bus=(env -u OSTREL_APP_DIR -u XDG_DATA_HOME -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS
    APPDATA="$scratch/appdata" HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" DISPLAY=":$display_number"
    "$mark" OSTREL_LIVE_URL="ws://127.0.0.1:9/ws")
  console=$(printf 'test-key-123456\n' | "${no_bus[@]}" "$program" --console 2>&1) || fail "console ended with $?: $console"
  # The keys went to the secrets file, and the console said so once.
  expect_file "$scratch/appdata/OstrelAssistant/config/.secrets.json"
  [ "$(grep -c 'Sistem anahtar deposuna ulasilamadi' <<<"$console")" -eq 1 ] ||
    fail "the keyring notice is not printed once: $console"
  # The window, on the same display, until it is told to end.
  "${no_bus[@]}" QT_QPA_PLATFORM=xcb "$program" >"$scratch/window.log" 2>&1 &
  window=$!
  sleep 3
  kill -TERM "$window" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$window" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$window" 2>/dev/null; then
    kill -9 "$window"
    fail "the window did not end within 5 s of SIGTERM: $(cat "$scratch/window.log")"
  fi
  wait "$window" 2>/dev/null || true
  [ "$(grep -c 'Sistem anahtar deposuna ulasilamadi' "$scratch/window.log")" -le 1 ] ||
    fail "the window printed the keyring notice more than once: $(cat "$scratch/window.log")"
  left=$(started_here | while read -r pid; do [ "$pid" = "$$" ] || ps -o pid=,args= -p "$pid"; done)
  kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true
  if [ -n "$left" ]; then
    started_here | xargs -r kill -9 2>/dev/null || true
    fail "still running after the program ended: $left"
  fi
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
echo "ok: $mode"
