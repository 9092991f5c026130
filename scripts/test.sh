#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless, each once, in the build where
# it finds the most:
#   - clang 16 under AddressSanitizer and UndefinedBehaviorSanitizer, with the fuzzer's
#     instrumentation (the asan preset): every file through clang's warnings; the end-to-end
#     suites, the real programs under the sanitizers; the fuzz targets, a few seconds each;
#   - the Debian package's optimised, hardened g++ build (the ci preset), made in the background
#     meanwhile: the unit tests, the heavy suites that time what they see, then the packages
#     themselves, validated, installed and removed;
#   - the core alone without Qt, built as the package's build is (mostly from ccache's copies).
# Run as root, as CI runs it, the unit and end-to-end tests run as a normal user (pellago-tester),
# so that nothing needing root slips in; what skipped there for want of root runs again as root.
#   scripts/test.sh           everything, as CI runs it
#   scripts/test.sh --quick   the debug build and its unit tests only, for the code being changed:
#                             it installs only what those need (no browser, broker or node)
set -euo pipefail
cd "$(dirname "$0")/.."
quick=false
[ "${1:-}" = "--quick" ] && quick=true

# What the builds and the unit tests need; the end-to-end suites and the packages add theirs.
needs=(libgtest-dev libgmock-dev systemd python3 ccache)
end_to_end=(python3-selenium chromium chromium-driver mosquitto mosquitto-clients python3-paho-mqtt openssl
  python3-jinja2 python3-pymodbus python3-serial python3-serial-asyncio socat nodejs node-mqtt curl)
packaging=(clang-16 libclang-rt-16-dev dpkg-dev file lintian desktop-file-utils appstream man-db)
if $quick; then
  bash scripts/install-packages.sh "${needs[@]}"
else
  bash scripts/install-packages.sh "${needs[@]}" "${end_to_end[@]}" "${packaging[@]}"
fi

export QT_QPA_PLATFORM=offscreen
# Leaks inside system libraries (fontconfig, D-Bus) are listed there; the project's own never are.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# A second run, or another clone, compiles only what changed.
export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
jobs=$(nproc)
started=$SECONDS
stage() { printf '=== %s (at %dm%02ds) ===\n' "$1" $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60)); }

# ctest in a build: as the normal user when run as root, else as whoever runs this.
as_user() {
  local build=$1
  shift
  if [ "$(id -u)" = 0 ]; then
    bash scripts/test-as-user.sh "$build" -j "$jobs" "$@"
  else
    ctest --test-dir "$build" -j "$jobs" --no-tests=error --output-on-failure --output-junit junit-as-user.xml "$@"
    python3 scripts/skipped.py "$build/junit-as-user.xml"
  fi
}
# As root, the tests the normal user's run skipped for want of it (GoogleTest's own skips).
again_as_root() {
  local build=$1 names
  [ "$(id -u)" = 0 ] || return 0
  names=$(python3 scripts/skipped.py --names "$build/junit-as-user.xml")
  [ -n "$names" ] || return 0
  echo "--- again as root: $(tr '\n' ' ' <<<"$names")"
  ctest --test-dir "$build" --output-on-failure -R "^($(paste -sd'|' <<<"$names"))\$"
}

if $quick; then
  stage "dev build"
  cmake --preset dev >/dev/null
  cmake --build --preset dev -j "$jobs"
  stage "dev unit tests"
  ctest --preset dev -j "$jobs" --label-exclude 'e2e|heavy'
  exit 0
fi

stage "asan build (clang 16, sanitizers, fuzz targets)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"

# The package's build goes on at the lowest priority while the suites run, so that they keep
# their timing: it takes only what they leave of the two cores.
stage "ci build starts in the background"
mkdir -p build
(nice -n 19 cmake --preset ci >/dev/null && nice -n 19 cmake --build --preset ci -j "$jobs") >build/ci-build.log 2>&1 &
ci_build=$!

stage "end-to-end suites under the sanitizers"
as_user build/asan -L e2e

stage "waiting for the ci build"
wait "$ci_build" || { tail -n 60 build/ci-build.log; exit 1; }

stage "unit tests in the optimised build"
as_user build/ci --label-exclude 'e2e|heavy'
again_as_root build/ci

stage "heavy suites in the optimised build"
ctest --test-dir build/ci --output-on-failure -L heavy

stage "the core alone, without Qt"
cmake --preset ci-core >/dev/null
cmake --build --preset ci-core -j "$jobs" >build/ci-core-build.log 2>&1 || { tail -n 60 build/ci-core-build.log; exit 1; }

stage "packages"
bash scripts/package-check.sh ci

stage "fuzz targets, a few seconds each"
bash scripts/fuzz.sh 5
stage "done"
