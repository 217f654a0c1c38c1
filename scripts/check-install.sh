#!/usr/bin/env bash
# check-install.sh <build folder>: installs the build into a fresh prefix and checks that every installed
# program runs by name from another folder, with only <prefix>/bin added to the PATH.
set -euo pipefail
build="${1:?build folder}"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > /dev/null
cd "$prefix"
for program in vorn vorn-eval vorn-time vorn-model; do
    if ! PATH="$prefix/bin:$PATH" "$program" --help > /dev/null; then
        echo "$program is not installed in $prefix/bin or does not run" >&2
        exit 1
    fi
    [ "$(PATH="$prefix/bin:$PATH" command -v "$program")" = "$prefix/bin/$program" ] || {
        echo "$program runs from elsewhere than $prefix/bin" >&2
        exit 1
    }
done
