#!/usr/bin/env bash
# Installs what is missing, builds Release and the address/undefined sanitizer build, and, where nvcc is
# present, the GPU build (the library, vorn and its device test binary); runs every test of each with ctest,
# then builds the fuzz targets with clang and runs each for a bounded time (FUZZ_SECONDS, default 10; 0 skips
# them). Fails when any build, test or fuzz target fails.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_root="${BUILD_ROOT:-$root/build}"
jobs="$(nproc)"
"$root/scripts/install-deps.sh"
# The benchmarks are not tests: leaving them out keeps the run short on small machines.
VORN_BUILD_BENCH=OFF BUILD_ROOT="$build_root" "$root/scripts/build.sh" release
BUILD_ROOT="$build_root" "$root/scripts/build.sh" asan
kinds=(release asan)
# The GPU build compiles and links wherever nvcc is; its device tests skip, with their reason, without a GPU.
nvcc="${CUDACXX:-$(command -v nvcc || true)}"
if [ -z "$nvcc" ] && [ -x /usr/local/cuda/bin/nvcc ]; then nvcc=/usr/local/cuda/bin/nvcc; fi
if [ -n "$nvcc" ]; then
    echo "== GPU build with $nvcc"
    # Unoptimised ("Check": no optimisation options), which halves its compile time: the host builds
    # compile the same routine sources optimised, and without a device nothing here runs the kernels.
    # Without the tools around training, host code the Release build has compiled already.
    VORN_CUDA_BUILD_TYPE=Check VORN_CUDA_TOOLS=OFF CUDACXX="$nvcc" BUILD_ROOT="$build_root" \
        "$root/scripts/build.sh" cuda vorn test_device
    kinds+=(cuda)
else
    echo "== no nvcc in PATH or /usr/local/cuda/bin: the GPU build is not built"
fi

status=0
for kind in "${kinds[@]}"; do
    echo "== ctest ($kind)"
    ctest --test-dir "$build_root/$kind" -j "$jobs" --output-on-failure || status=1
done
fuzz_seconds="${FUZZ_SECONDS:-10}"
if [ "$fuzz_seconds" -gt 0 ]; then
    echo "== fuzz targets ($fuzz_seconds s each)"
    BUILD_ROOT="$build_root" "$root/scripts/run-fuzz.sh" "$fuzz_seconds" || status=1
fi
exit "$status"
