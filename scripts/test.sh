#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless: once in a plain debug build,
# once under AddressSanitizer and UndefinedBehaviorSanitizer. Then an optimised build with clang
# (warnings as errors), so both compilers keep building cleanly; the Debian package made,
# validated, installed, run and removed; and each fuzz target briefly, so they keep building
# and their properties keep holding.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-packages.sh libgtest-dev libgmock-dev clang-16 \
  dpkg-dev file lintian desktop-file-utils appstream man-db

export QT_QPA_PLATFORM=offscreen
# Leaks inside system libraries (fontconfig, D-Bus) are listed there; the project's own never are.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

jobs=$(nproc)
for preset in dev asan; do
  echo "=== $preset build ==="
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  # Tests labelled heavy (files of hundreds of megabytes) run in the plain build only.
  exclude=()
  [ "$preset" = asan ] && exclude=(--label-exclude heavy)
  ctest --preset "$preset" -j "$jobs" --no-tests=error "${exclude[@]}"
done

echo "=== clang build ==="
cmake --preset clang >/dev/null
cmake --build --preset clang -j "$jobs"

echo "=== package ==="
bash scripts/package-check.sh

echo "=== fuzz targets, a few seconds each ==="
bash scripts/fuzz.sh 5
