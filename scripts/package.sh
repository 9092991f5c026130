#!/usr/bin/env bash
# Installs what is missing, builds the programs and makes the two Debian packages,
# build/package/deb/pellago-play_<version>_amd64.deb (the headless player, relayboard, the
# examples) and build/package/deb/pellago_<version>_amd64.deb (the windows programs); prints
# their paths last, pellago-play first. scripts/package.sh ci makes them from the ci preset's
# build (in build/ci), the same with the tests, as the test command does.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-package}
build=build/$preset

bash scripts/install-packages.sh dpkg-dev file

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" >&2
rm -f "$build"/deb/*.deb
cpack --preset "$preset" >/dev/null
ls "$build"/deb/pellago-play_*.deb "$build"/deb/pellago_*.deb
