#!/usr/bin/env bash
# Installs what is missing, builds Release and the address/undefined sanitizer build, runs every test of
# both with ctest, then builds the fuzz targets with clang and runs each for a bounded time (FUZZ_SECONDS,
# default 20; 0 skips them). Fails when any build, test or fuzz target fails.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_root="${BUILD_ROOT:-$root/build}"
jobs="$(nproc)"
"$root/scripts/install-deps.sh"
# The benchmarks are not tests: leaving them out keeps the run short on small machines.
VORN_BUILD_BENCH=OFF BUILD_ROOT="$build_root" "$root/scripts/build.sh" release
BUILD_ROOT="$build_root" "$root/scripts/build.sh" asan

status=0
for kind in release asan; do
    echo "== ctest ($kind)"
    ctest --test-dir "$build_root/$kind" -j "$jobs" --output-on-failure || status=1
done
fuzz_seconds="${FUZZ_SECONDS:-20}"
if [ "$fuzz_seconds" -gt 0 ]; then
    echo "== fuzz targets ($fuzz_seconds s each)"
    BUILD_ROOT="$build_root" "$root/scripts/run-fuzz.sh" "$fuzz_seconds" || status=1
fi
exit "$status"
