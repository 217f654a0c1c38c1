#!/usr/bin/env bash
# Installs what is missing, builds the Release program and trains the bundled digits example.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_root="${BUILD_ROOT:-$root/build}"
"$root/scripts/install-deps.sh"
BUILD_ROOT="$build_root" "$root/scripts/build.sh" release vorn

example="$root/examples/digits"
if [ ! -f "$example/conf.xml" ]; then
    echo "examples/digits/conf.xml is missing from this checkout" >&2
    exit 1
fi
cd "$example"
"$build_root/release/vorn" 0 5 conf.xml
