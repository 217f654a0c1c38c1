#!/usr/bin/env bash
# Installs what is missing, builds Release and the address/undefined sanitizer build, and runs every test
# of both with ctest. Fails when any build or test fails.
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
exit "$status"
