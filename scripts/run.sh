#!/usr/bin/env bash
# Installs what is missing, builds the two programs and the virtual relay board, and starts
# Pellago (or PellagoHex with --hex).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-packages.sh

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

program=Pellago
if [ "${1:-}" = "--hex" ]; then
  program=PellagoHex
fi
exec "build/release/app/$program"
