#!/usr/bin/env bash
# Fails when a source folder includes a folder above it. The order, bottom to top:
#   base, backend, memory, data, layers, config, app, tools
# A folder may include itself and the folders before it; layers never include the launch helper, OpenMP,
# CBLAS or oneDNN (they call backend routines), and no folder but the backend includes an element body
# (backend/kernels/) or a launch realisation (HostLaunch.h, backend/cuda/).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../src"
order=(base backend memory data layers config app tools)
status=0
for i in "${!order[@]}"; do
    folder="${order[$i]}"
    [ -d "$folder" ] || continue
    above=("${order[@]:$((i + 1))}")
    for upper in "${above[@]}"; do
        if hits=$(grep -rnE "#include \"$upper/" "$folder"); then
            echo "$folder includes $upper, which is above it:"
            echo "$hits"
            status=1
        fi
    done
done
if hits=$(grep -rnE '#include *[<"](backend/Launch\.h|omp\.h|cblas\.h|dnnl)' layers); then
    echo "layers include the launch helper, OpenMP, CBLAS or oneDNN:"
    echo "$hits"
    status=1
fi
outside=(base memory data layers config app tools)
if hits=$(grep -rnE '#include *"backend/(kernels/|cuda/|HostLaunch\.h)' "${outside[@]}"); then
    echo "element bodies or launch realisations included outside the backend:"
    echo "$hits"
    status=1
fi
exit "$status"
