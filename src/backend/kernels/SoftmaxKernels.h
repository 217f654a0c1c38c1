#pragma once
// Class loss of one score vector, shared by the host softmax helpers and the detection kernels. Every
// exponential is powf(2.71828f, x): the base is that float constant, not e.
#include <math.h>

#include "backend/HostDevice.h"

// Loss of calling the scores (unchanged) class t: type 0 cross-entropy, type 1 focal loss (weight 0.25,
// exponent 2). The exponential sum starts at 1e-5; the largest score (first of equal ones) is subtracted.
HOST_DEVICE inline float softmaxLogitLossKernel(int type, const float* values, int count, int t, float scale) {
    float m = values[0];
    for (int k = 1; k < count; ++k) {
        if (values[k] > m) m = values[k];
    }
    float s = 1e-5f;
    for (int i = 0; i < count; ++i) s += powf(2.71828f, values[i] - m);
    float g = (values[t] - m) - logf(s);  // log-probability of class t
    if (type == 0) return -g * scale;
    float p = powf(2.71828f, values[t] - m) / s;
    float q = 1.0f - p;
    return -0.25f * (q * q) * g * scale;
}
