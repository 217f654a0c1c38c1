#pragma once
// Element bodies of batch normalisation. Per-channel statistics over m = n*H*W values; inputs come as CNHW
// copies (channel c's values contiguous), results are written in NCHW order. The forward adds eps to the
// standard deviation, the backward to the variance: both as the layer defines them.
#include <math.h>

#include "backend/HostDevice.h"
#include "backend/kernels/ReductionKernels.h"

// CNHW position of NCHW index i.
HOST_DEVICE inline int bnCnhwIndex(int i, int n, int C, int hw) {
    int pos = i % hw;
    int c = (i / hw) % C;
    int s = i / (hw * C);
    return (c * n + s) * hw + pos;
}

// x̂ = (x - mean) / (sqrt(var) + eps), y = gamma * x̂ + beta (fused).
HOST_DEVICE inline void bnCompYTrainElem(int i, float* y, float* xhat, const float* xc, const float* mean,
                                         const float* var, const float* gamma, const float* beta, int n, int C,
                                         int hw, float eps) {
    int c = (i / hw) % C;
    float v = (xc[bnCnhwIndex(i, n, C, hw)] - mean[c]) / (sqrtf(var[c]) + eps);
    xhat[i] = v;
    y[i] = fmaf(gamma[c], v, beta[c]);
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

// dx = dy * gamma * (var + eps)^-0.5 + (1/m) * (2 * dvar * (x - mean) + dmean).
HOST_DEVICE inline void bnCompDElem(int i, float* dx, const float* dyc, const float* xc, const float* mean,
                                    const float* var, const float* gamma, const float* dvar,
                                    const float* dmean, int n, int C, int hw, int m, float eps) {
    int c = (i / hw) % C;
    int j = bnCnhwIndex(i, n, C, hw);
    dx[i] = dyc[j] * gamma[c] * powf(var[c] + eps, -0.5f) +
            (1.0f / static_cast<float>(m)) * (2.0f * dvar[c] * (xc[j] - mean[c]) + dmean[c]);
}
