#!/usr/bin/env bash
# build.sh release|asan|cuda [targets...]: configures (once) and builds one of the build folders under
# $BUILD_ROOT (default: build/ in the repository). cuda is the GPU build (nvcc from CUDACXX, PATH or
# /usr/local/cuda/bin).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_root="${BUILD_ROOT:-$root/build}"
kind="${1:?release or asan}"
shift

case "$kind" in
release) options=(-DCMAKE_BUILD_TYPE=Release "-DVORN_BUILD_BENCH=${VORN_BUILD_BENCH:-ON}") ;;
asan) options=(-DCMAKE_BUILD_TYPE=Release -DVORN_SANITIZE=ON -DVORN_BUILD_BENCH=OFF) ;;
cuda) options=("-DCMAKE_BUILD_TYPE=${VORN_CUDA_BUILD_TYPE:-Release}" -DVORN_CUDA=ON -DVORN_BUILD_BENCH=OFF
             "-DVORN_TOOLS=${VORN_CUDA_TOOLS:-ON}") ;;
*) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac

dir="$build_root/$kind"
cmake -S "$root" -B "$dir" -G Ninja "${options[@]}"
cmake --build "$dir" -- "$@"
echo "$dir"
