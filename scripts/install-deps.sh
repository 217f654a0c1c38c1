#!/usr/bin/env bash
# Installs the Debian packages vorn needs to build and test; installs nothing when all are present.
set -euo pipefail

# clang, its libFuzzer runtime and OpenMP runtime build the fuzz targets (scripts/run-fuzz.sh); Open MPI
# runs training as several processes (mpirun); PyTorch, torchvision, scikit-image and Pillow (for
# /usr/bin/python3) check imported ResNets against torchvision (tests/tools/resnet_import_check.py);
# python3-onnx checks the exported ONNX models, and python3-venv gives the export tests their own environment
# for onnxruntime from PyPI.
packages=(cmake ninja-build g++ pkg-config libtinyxml2-dev libstb-dev libopenblas-dev libopenblas-openmp-dev libdnnl-dev libgtest-dev libbenchmark-dev
          clang libclang-rt-14-dev libomp-14-dev libopenmpi-dev openmpi-bin
          python3-torch python3-torchvision python3-skimage python3-pil python3-onnx python3-numpy python3-venv)
missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "All build packages are installed."
    exit 0
fi

echo "Installing: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
"${as_root[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
