#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# (in the asan preset's build, where the test command has built them already) and runs each for a
# bounded time: scripts/fuzz.sh [seconds per target, default 60].
# Inputs found along the way are kept in build/asan/found-<target> for the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

bash scripts/install-packages.sh clang-16 libclang-rt-16-dev

mkdir -p build
targets=(integer float sequence request calendar rules groupshow)
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$(nproc)" --target "${targets[@]/#/fuzz_}" >build/fuzz-build.log 2>&1 ||
  { cat build/fuzz-build.log; exit 1; }

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for target in "${targets[@]}"; do
  found="build/asan/found-$target"
  mkdir -p "$found"
  echo "=== fuzz_$target for ${seconds}s ==="
  "build/asan/fuzz/fuzz_$target" "$found" "fuzz/corpus/$target" \
    -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="build/asan/crash-$target-" 2>&1 |
    grep -E '^(Done [0-9]+ runs|stat::(new_units_added|peak_rss_mb))|ERROR|SUMMARY|Test unit written' || true
  if ls build/asan/crash-"$target"-* >/dev/null 2>&1; then
    echo "fuzz_$target found a failing input: $(ls build/asan/crash-"$target"-*)"
    exit 1
  fi
done
echo "fuzzing passed: no finding in ${seconds}s per target"
