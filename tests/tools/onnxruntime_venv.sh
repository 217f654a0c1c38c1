#!/usr/bin/env bash
# The virtual environment the export tests run onnxruntime in: created once under the given folder (the
# build folder), on Debian's python3 with its site packages (numpy, onnx), onnxruntime from PyPI. Prints the
# environment's python and exits 0, or prints why there is none and exits 1; the reason is kept, so that
# the tests of one run ask PyPI once.
set -u
dir="$1"
mkdir -p "$(dirname "$dir")"
exec 9>"$dir.lock"
flock 9
if [ -f "$dir/ready" ]; then echo "$dir/bin/python"; exit 0; fi
if [ -f "$dir.failed" ]; then cat "$dir.failed"; exit 1; fi
fail() { echo "$1" > "$dir.failed"; cat "$dir.failed"; exit 1; }
rm -rf "$dir"
/usr/bin/python3 -m venv --system-site-packages "$dir" > "$dir.log" 2>&1 ||
    fail "no virtual environment: /usr/bin/python3 -m venv failed (python3-venv missing?), see $dir.log"
timeout 600 "$dir/bin/pip" install --quiet onnxruntime >> "$dir.log" 2>&1 ||
    fail "pip could not install onnxruntime from PyPI (see $dir.log)"
"$dir/bin/python" -c "import onnxruntime, numpy" >> "$dir.log" 2>&1 ||
    fail "onnxruntime was installed but does not import (see $dir.log)"
touch "$dir/ready"
echo "$dir/bin/python"
