#pragma once
// Element bodies of batch normalisation. Per-channel statistics over m = n*H*W values; inputs come as CNHW
// copies (channel c's values contiguous), results are written in NCHW order. The forward adds eps to the
// standard deviation, the backward to the variance: both as the layer defines them.
#include <math.h>

#include "backend/HostDevice.h"
#include "backend/kernels/ReductionKernels.h"

// The passes walk one NCHW plane (sample s, channel c) at a time: the body gets element k of the plane in
// NCHW (y, xhat, dx) and the same element of the CNHW copies (xc, dyc), with the channel's values as
// arguments.

// x̂ = (x - mean) / deviation, deviation = sqrt(var) + eps; y = gamma * x̂ + beta (fused).
HOST_DEVICE inline void bnCompYTrainElem(int k, float* y, float* xhat, const float* xc, float mean, float deviation,
                                         float gamma, float beta) {
    float v = (xc[k] - mean) / deviation;
    xhat[k] = v;
    y[k] = fmaf(gamma, v, beta);
}

// Block (x, c) of the (blocksPerChannel, C) grid: partial sum of dy * gamma * (x - mean) over the channel's
// stretch x, folded by the reduction tree.
HOST_DEVICE inline void bnVarDeltaPartialElem(int x, int c, float* partial, const float* dyc, const float* xc,
                                              const float* gamma, const float* mean, int perChannel,
                                              int blocksPerChannel) {
    float slot[kReduceBlock];
    const float* dyRow = dyc + c * perChannel;
    const float* xRow = xc + c * perChannel;
    for (int t = 0; t < kReduceBlock; ++t) {
        int j = x * kReduceBlock + t;
        slot[t] = j < perChannel ? dyRow[j] * gamma[c] * (xRow[j] - mean[c]) : 0.0f;
    }
    partial[c * blocksPerChannel + x] = reductionTree256(slot);
}

// dx = dy * gamma * invStd + invM * (2 * dvar * (x - mean) + dmean), invStd = (var + eps)^-0.5, invM = 1/m.
HOST_DEVICE inline void bnCompDElem(int k, float* dx, const float* dyc, const float* xc, float mean, float gamma,
                                    float invStd, float dvar, float dmean, float invM) {
    dx[k] = dyc[k] * gamma * invStd + invM * (2.0f * dvar * (xc[k] - mean) + dmean);
}
