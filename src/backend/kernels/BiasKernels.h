#pragma once
// Element body of the bias layer's forward pass.
#include "backend/HostDevice.h"

// Y[i] = X[i] + b[c], c the channel of flat NCHW index i (hw = H * W values per channel).
HOST_DEVICE inline void biasCompYElem(int i, float* y, const float* x, const float* b, int c, int hw) {
    y[i] = x[i] + b[(i / hw) % c];
}
