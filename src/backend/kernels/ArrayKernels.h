#pragma once
// Element bodies of the element-wise primitives: each computes output element i from the elements of the
// same index, so in-place use (out == a or out == b) is safe.
#include "backend/HostDevice.h"

HOST_DEVICE inline void arrayAddArrayKernel(int i, float* out, const float* a, const float* b) { out[i] = a[i] + b[i]; }

HOST_DEVICE inline void arraySubArrayKernel(int i, float* out, const float* a, const float* b) { out[i] = a[i] - b[i]; }

HOST_DEVICE inline void arrayDotArrayKernelGpu(int i, float* out, const float* a, const float* b) {
    out[i] = a[i] * b[i];
}

// IEEE division: x / 0 gives +-inf, 0 / 0 NaN, in that element only.
HOST_DEVICE inline void arrayDivArrayKernelGpu(int i, float* out, const float* a, const float* b) {
    out[i] = a[i] / b[i];
}

HOST_DEVICE inline void arrayMultiFactorGpuKernel(int i, float* out, const float* in, float s) { out[i] = in[i] * s; }

HOST_DEVICE inline void scalarMinusArrayElem(int i, float* out, const float* in, float s) { out[i] = s - in[i]; }
