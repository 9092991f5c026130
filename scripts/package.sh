#!/usr/bin/env bash
# Installs what is missing, builds the programs and makes the Debian package
# build/package/deb/pellago_<version>_amd64.deb; prints its path last.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-packages.sh dpkg-dev file

cmake --preset package >/dev/null
cmake --build --preset package -j "$(nproc)"
rm -f build/package/deb/pellago_*.deb
cpack --preset package >/dev/null
ls build/package/deb/pellago_*.deb
