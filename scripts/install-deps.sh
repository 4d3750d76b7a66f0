#!/usr/bin/env bash
# Installs what building, running and testing the assistant needs, skipping what is present.
# Debian/Ubuntu: apt. macOS: Homebrew. Windows: use vcpkg (see the README), this script does nothing there.
set -euo pipefail

# Boost 1.81 (Debian 12); a release without it (Ubuntu 24.04) gets its newest Boost 1.8x instead.
boost_version() {
  if apt-cache show libboost1.81-dev >/dev/null 2>&1; then
    echo 1.81
    return
  fi
  apt-cache search --names-only '^libboost1\.[0-9]+-dev$' 2>/dev/null |
    sed -nE 's/^libboost(1\.(8[1-9]|9[0-9]))-dev .*/\1/p' | sort -t. -k2,2n | tail -n 1
}
BOOST=1.81
if command -v apt-cache >/dev/null; then BOOST=$(boost_version); BOOST=${BOOST:-1.81}; fi

# The fuzz targets (make fuzz) need Clang and its libFuzzer runtime, which is packaged per
# Clang version (libclang-rt-14-dev on Debian 12).
clang_version() {
  apt-cache depends clang 2>/dev/null | sed -nE 's/^ *Depends: clang-([0-9]+)$/\1/p' | head -n 1
}
CLANG=14
if command -v apt-cache >/dev/null; then CLANG=$(clang_version); CLANG=${CLANG:-14}; fi

# What building and running the assistant needs (make run).
APT_RUN_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev
  "libboost$BOOST-dev" "libboost-filesystem$BOOST-dev" "libboost-system$BOOST-dev" "libboost-url$BOOST-dev"
  libssl-dev openssl ca-certificates libcurl4-openssl-dev nlohmann-json3-dev libutf8proc-dev libsqlite3-dev
  portaudio19-dev libasound2-dev
  # The sound server's devices (libpulse) and ALSA's plug-in that takes PortAudio to the server.
  libpulse-dev libasound2-plugins
  # WebRTC's audio processing: the echo canceller for barge-in on speakers.
  libwebrtc-audio-processing-dev
  libvips-dev libx11-dev libxtst-dev libx11-6 libxtst6 libxcb1-dev
  libsecret-1-dev libsecret-tools gnome-keyring dbus
  libecal2.0-dev libedataserver1.2-dev evolution-data-server
  xdg-utils qt6-wayland desktop-file-utils dpkg-dev file
  mpg123
  # The sandbox every shell_run command runs in.
  bubblewrap
  fonts-league-spartan fonts-symbola fonts-dejavu-core fontconfig
  tzdata
  # The clipboard on Linux (Wayland, X11).
  wl-clipboard xclip
)

# What only the tests, the benchmarks, the linter and the fuzzers need (make test and the
# developer targets): the test libraries, an X server and a D-Bus launcher for the tests, the
# sound tools that make test audio, the Windows cross-compiler and Wine that runs its tests,
# Clang and its tools.
APT_TEST_PACKAGES=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth dbus-x11
  sox libsox-fmt-mp3 lame espeak-ng
  # A private sound server with virtual devices for the audio device tests.
  pulseaudio pulseaudio-utils
  python3 iproute2 procps
  # The audio cost benchmark counts system calls with it.
  strace
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64 wine tcl
  clang-format clang-tidy clang "libclang-rt-$CLANG-dev"
)

# run: what make run needs; test (the default): that and what the tests need.
SET=${1:-test}
case "$SET" in
  run) APT_PACKAGES=("${APT_RUN_PACKAGES[@]}") ;;
  test) APT_PACKAGES=("${APT_RUN_PACKAGES[@]}" "${APT_TEST_PACKAGES[@]}") ;;
  *) echo "usage: scripts/install-deps.sh [run|test]" >&2; exit 2 ;;
esac

BREW_PACKAGES=(cmake ninja pkg-config qt boost openssl curl nlohmann-json utf8proc sqlite portaudio vips)
BREW_TEST_PACKAGES=(googletest google-benchmark sox lame espeak-ng clang-format llvm)
if [ "$SET" = test ]; then BREW_PACKAGES+=("${BREW_TEST_PACKAGES[@]}"); fi

missing_apt() {
  local pkg
  for pkg in "${APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || echo "$pkg"
  done
}

case "$(uname -s)" in
  Linux)
    if ! command -v apt-get >/dev/null; then
      echo "install-deps: no apt-get here; install the packages listed in scripts/install-deps.sh by hand" >&2
      exit 0
    fi
    mapfile -t todo < <(missing_apt)
    if [ "${#todo[@]}" -eq 0 ]; then exit 0; fi
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then
      if ! command -v sudo >/dev/null; then
        echo "install-deps: missing ${todo[*]}; run this script as root or install sudo" >&2
        exit 1
      fi
      sudo="sudo"
    fi
    echo "install-deps: installing ${todo[*]}"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${todo[@]}"
    ;;
  Darwin)
    command -v brew >/dev/null || { echo "install-deps: Homebrew is needed (https://brew.sh)" >&2; exit 1; }
    for pkg in "${BREW_PACKAGES[@]}"; do brew list "$pkg" >/dev/null 2>&1 || brew install "$pkg"; done
    brew list --cask font-league-spartan >/dev/null 2>&1 || brew install --cask font-league-spartan || true
    ;;
  *)
    echo "install-deps: on Windows install the dependencies with vcpkg (see README)" >&2
    ;;
esac
