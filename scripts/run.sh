#!/usr/bin/env bash
# Installs what is missing, builds the two programs and the virtual relay board, and starts
# Pellago (or PellagoHex with --hex).
set -euo pipefail
cd "$(dirname "$0")/.."

# The windows need a desktop session; say so before a build of minutes, not after it.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
  echo "run.sh: the windows need a desktop session (no DISPLAY or WAYLAND_DISPLAY here)." >&2
  echo "Without a display, play sequences with pellago-play: see \"Playing without the windows\" in README.md." >&2
  exit 1
fi

bash scripts/install-packages.sh

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

program=Pellago
if [ "${1:-}" = "--hex" ]; then
  program=PellagoHex
fi
exec "build/release/app/$program"
