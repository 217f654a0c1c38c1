#!/usr/bin/env bash
# run-fuzz.sh [seconds per target]: builds the libFuzzer targets of fuzz/ with clang in $BUILD_ROOT/fuzz and
# runs each for a bounded time (default 10 s), two at a time, from the seed corpus in fuzz/corpus. Fails when
# a target finds an input that crashes it; the input is kept in $BUILD_ROOT/fuzz/findings.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_root="${BUILD_ROOT:-$root/build}"
seconds="${1:-10}"
dir="$build_root/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_FUZZ=ON \
    -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCH=OFF -DVORN_MPI=OFF >/dev/null
cmake --build "$dir"

# A rejected input ends in fatalError, which the targets turn into a return (see fuzz/FuzzSupport.h); the
# memory a reader held at that point is not given back, so leak detection is off. Paths are absolute:
# the targets work in a scratch folder of their own.
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1"
mkdir -p "$dir/findings"
run_target() {
    local target="$1" corpus="$dir/corpus/$1"
    mkdir -p "$corpus"
    if "$dir/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -close_fd_mask=1 \
        -artifact_prefix="$dir/findings/$target-" "$corpus" "$root/fuzz/corpus/$target" >"$dir/$target.log" 2>&1; then
        echo "$target: $(grep -E '^#[0-9]+.*DONE' "$dir/$target.log" | tail -n 1)"
    else
        echo "$target: FINDING (log $dir/$target.log)"
        tail -n 40 "$dir/$target.log"
        return 1
    fi
}

status=0
targets=(FuzzConfig FuzzVectorSamples FuzzImageList FuzzWeightFile FuzzRunState FuzzVocAnnotation FuzzSafeTensors)
for ((i = 0; i < ${#targets[@]}; i += 2)); do
    pids=()
    for target in "${targets[@]:i:2}"; do
        run_target "$target" &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid" || status=1; done
done
exit "$status"
