#!/usr/bin/env bash
# Installs what building, running and testing the assistant needs, skipping what is present.
# Debian/Ubuntu: apt. macOS: Homebrew. Windows: use vcpkg (see the README), this script does nothing there.
set -euo pipefail

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev
  libboost1.81-dev libboost-filesystem1.81-dev libboost-system1.81-dev libboost-url1.81-dev
  libssl-dev openssl ca-certificates libcurl4-openssl-dev nlohmann-json3-dev libutf8proc-dev
  portaudio19-dev libasound2-dev
  libsecret-1-dev libsecret-tools gnome-keyring dbus dbus-x11
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth xdg-utils
  mpg123 sox libsox-fmt-mp3 lame espeak-ng
  fonts-league-spartan fonts-symbola fonts-dejavu-core fontconfig
  python3 iproute2 procps
)

BREW_PACKAGES=(cmake ninja pkg-config qt boost openssl curl nlohmann-json utf8proc portaudio
  googletest google-benchmark sox lame espeak-ng)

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
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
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
