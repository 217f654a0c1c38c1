#!/usr/bin/env bash
# device-run.sh VORN SOURCE_DIR: the GPU build's vorn on the iris example with every pool in device memory.
# Without a usable device it must stop at once with exit code 1, its reason as the only line on standard
# error and nothing on standard output; with one it must name the device on standard error and train
# (a short run: 200 iterations).
set -uo pipefail
vorn="$1"
source_dir="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$source_dir/examples/iris/train.txt" "$work/"
sed -e 's/ParaType="CPU"/ParaType="GPU"/g' -e 's/maxIterNum="[0-9]*"/maxIterNum="200"/' \
    "$source_dir/examples/iris/conf.xml" > "$work/conf.xml"
cd "$work"
"$vorn" 0 5 conf.xml > out.txt 2> err.txt
code=$?
if [ "$code" -eq 1 ] && grep -q '^This vorn is the GPU build and finds no usable CUDA device' err.txt; then
    if [ -s out.txt ] || [ "$(wc -l < err.txt)" -ne 1 ]; then
        echo "without a device vorn must print only its reason:"; cat out.txt err.txt
        exit 1
    fi
    echo "no usable device, as vorn says: $(cat err.txt)"
    exit 0
fi
if [ "$code" -ne 0 ] || ! grep -q '^Backend: CUDA' err.txt || ! grep -q 'Iteration: \[200\]' out.txt; then
    echo "vorn exited with $code:"; tail -5 out.txt; cat err.txt
    exit 1
fi
echo "$(grep '^Backend: CUDA' err.txt); 200 iterations trained"
