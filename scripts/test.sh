#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless: in a plain debug build; under
# AddressSanitizer and UndefinedBehaviorSanitizer; in a build of the core without Qt; in an
# optimised clang 16 build (warnings as errors everywhere). Then the Debian package is made,
# validated and tried, and each fuzz target runs briefly.
#   scripts/test.sh           everything, as CI runs it
#   scripts/test.sh --quick   the debug build and its tests only, for the code being changed
set -euo pipefail
cd "$(dirname "$0")/.."

# What the plain build's tests need; the other stages (clang, the packages) add theirs.
needs=(libgtest-dev libgmock-dev systemd
  python3 python3-selenium chromium chromium-driver mosquitto mosquitto-clients python3-paho-mqtt openssl
  python3-jinja2 python3-pymodbus python3-serial python3-serial-asyncio socat nodejs node-mqtt curl)
[ "${1:-}" = "--quick" ] || needs+=(clang-16 dpkg-dev file lintian desktop-file-utils appstream man-db)
bash scripts/install-packages.sh "${needs[@]}"

export QT_QPA_PLATFORM=offscreen
# Leaks inside system libraries (fontconfig, D-Bus) are listed there; the project's own never are.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

jobs=$(nproc)
presets=(dev asan core clang)
[ "${1:-}" = "--quick" ] && presets=(dev)
for preset in "${presets[@]}"; do
  echo "=== $preset build ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  # Tests labelled heavy (files of hundreds of megabytes, timings of the plain build) run in the
  # plain build only.
  exclude=()
  [ "$preset" != dev ] && exclude=(--label-exclude heavy)
  ctest --preset "$preset" -j "$jobs" --no-tests=error "${exclude[@]}" --output-junit junit.xml
  python3 scripts/skipped.py "build/$preset/junit.xml"
  if [ "$preset" = dev ] && [ "$(id -u)" = 0 ] && [ "${1:-}" != "--quick" ]; then
    # Run as root (as CI runs it), the same tests go once more as a normal user, on the same
    # build: what needs root must skip with its reason there, never fail.
    echo "=== dev tests as a normal user ==="
    bash scripts/test-as-user.sh build/dev -j "$jobs" "${exclude[@]}"
  fi
done
[ "${1:-}" = "--quick" ] && exit 0

echo "=== package ==="
bash scripts/package-check.sh

echo "=== fuzz targets, a few seconds each ==="
bash scripts/fuzz.sh 5
