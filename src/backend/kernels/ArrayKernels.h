#pragma once
// Element bodies of the element-wise primitives: each computes output element i from the elements of the
// same index, so in-place use (out == a or out == b) is safe.
#include "backend/HostDevice.h"

HOST_DEVICE inline void arrayAddElem(int i, float* out, const float* a, const float* b) { out[i] = a[i] + b[i]; }

HOST_DEVICE inline void arraySubElem(int i, float* out, const float* a, const float* b) { out[i] = a[i] - b[i]; }

HOST_DEVICE inline void arrayMulElem(int i, float* out, const float* a, const float* b) {
    out[i] = a[i] * b[i];
}

// IEEE division: x / 0 gives +-inf, 0 / 0 NaN, in that element only.
HOST_DEVICE inline void arrayDivElem(int i, float* out, const float* a, const float* b) {
    out[i] = a[i] / b[i];
}

HOST_DEVICE inline void arrayScaleElem(int i, float* out, const float* in, float s) { out[i] = in[i] * s; }

HOST_DEVICE inline void arrayFillElem(int i, float* out, float v) { out[i] = v; }

HOST_DEVICE inline void scalarMinusArrayElem(int i, float* out, const float* in, float s) { out[i] = s - in[i]; }
