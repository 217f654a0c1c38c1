#pragma once
// Element body of the bias layer's forward pass.
#include "backend/HostDevice.h"

// Y = X + b[c] over NCHW plane p = image*C + c (hw = H * W values).
HOST_DEVICE inline void biasCompYPlaneElem(int p, float* y, const float* x, const float* b, int C, int hw) {
    float bias = b[p % C];
    long long base = static_cast<long long>(p) * hw;
    for (int k = 0; k < hw; ++k) y[base + k] = x[base + k] + bias;
}
