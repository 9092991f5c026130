#!/usr/bin/env bash
# Installs what is missing, builds the programs and makes the two Debian packages,
# build/package/deb/pellago-play_<version>_amd64.deb (the headless player, relayboard, the
# examples) and build/package/deb/pellago_<version>_amd64.deb (the windows programs); prints
# their paths last, pellago-play first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-packages.sh dpkg-dev file

cmake --preset package >/dev/null
cmake --build --preset package -j "$(nproc)"
rm -f build/package/deb/*.deb
cpack --preset package >/dev/null
ls build/package/deb/pellago-play_*.deb build/package/deb/pellago_*.deb
