#!/usr/bin/env bash
# Runs every test with ctest. Tests that need a D-Bus session and a keyring start their own.
# The HUD tests draw offscreen, so no display is needed (and none is used when there is one).
set -euo pipefail
build_dir=${1:-build/default}
export QT_QPA_PLATFORM=offscreen
cd "$build_dir"
ctest --output-on-failure -j "$(nproc 2>/dev/null || echo 2)" --timeout 300
