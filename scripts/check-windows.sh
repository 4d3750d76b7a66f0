#!/usr/bin/env bash
# Compiles the Windows code of the core with the distribution's mingw-w64 compiler (syntax and
# types only, nothing is linked), so that code which no Linux build compiles cannot rot unseen.
# Files: every *_windows.cpp and every core file with a Windows branch (_WIN32). The Qt files
# are left out: no Windows Qt headers here. Header-only libraries the files use (nlohmann
# JSON, Boost, utf8proc, curl, OpenSSL, PortAudio) are the Linux packages' headers, linked one by one into
# a folder of their own so that no Linux system header is seen.
# Usage: scripts/check-windows.sh [--if-available]   (--if-available: succeed when no compiler)
set -euo pipefail
cd "$(dirname "$0")/.."

cxx=""
for candidate in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++; do
  if command -v "$candidate" >/dev/null; then cxx=$candidate; break; fi
done
if [ -z "$cxx" ]; then
  if [ "${1:-}" = "--if-available" ]; then
    echo "check-windows: no mingw-w64 compiler, skipped"
    exit 0
  fi
  echo "check-windows: x86_64-w64-mingw32-g++ not found (apt install g++-mingw-w64-x86-64)" >&2
  exit 1
fi

headers=$(mktemp -d)
trap 'rm -rf "$headers"' EXIT
for name in nlohmann boost curl utf8proc.h portaudio.h; do
  [ -e "/usr/include/$name" ] && ln -s "/usr/include/$name" "$headers/$name"
done
# OpenSSL keeps its configuration headers in the multiarch folder.
mkdir "$headers/openssl"
for dir in /usr/include/openssl /usr/include/*-linux-gnu/openssl; do
  [ -d "$dir" ] || continue
  for header in "$dir"/*.h; do ln -sf "$header" "$headers/openssl/"; done
done

mapfile -t files < <(
  { find src -name '*_windows.cpp'; grep -rlE '_WIN32' src --include='*.cpp'; } |
    grep -vE '^src/(ui|app)/' | sort -u)

# Four at a time; each compiler prints its own errors.
if ! printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P 4 \
    "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Wno-unused-parameter -Isrc -isystem "$headers"; then
  echo "check-windows: the Windows build of the files above fails" >&2
  exit 1
fi
echo "check-windows: ${#files[@]} files compile for Windows"
