#pragma once
// Element bodies of batch normalisation over NCHW arrays (n images of C planes of hw values). Per-channel
// statistics over m = n*hw values, walked in place in the order of a CNHW copy (see ReductionKernels.h).
// The forward adds eps to the standard deviation, the backward to the variance: both as the layer defines
// them. Plane bodies take index p = image*C + c and work on one contiguous plane; every per-channel factor
// is computed once per plane, the inner loop only streams.
#include <math.h>

#include "backend/HostDevice.h"
#include "backend/kernels/ReductionKernels.h"

// x̂ = (x - mean) / (sqrt(var) + eps), or / sqrt(var + eps) when epsUnderRoot; y = gamma * x̂ + beta
// (fused), over plane p.
HOST_DEVICE inline void bnCompYTrainPlaneElem(int p, float* y, float* xhat, const float* x, const float* mean,
                                              const float* var, const float* gamma, const float* beta, int C,
                                              int hw, float eps, bool epsUnderRoot) {
    int c = p % C;
    float mu = mean[c];
    float den = epsUnderRoot ? sqrtf(var[c] + eps) : sqrtf(var[c]) + eps;
    float g = gamma[c];
    float b = beta[c];
    long long base = static_cast<long long>(p) * hw;
    const float* xs = x + base;
    float* xh = xhat + base;
    float* ys = y + base;
    for (int k = 0; k < hw; ++k) {
        float v = (xs[k] - mu) / den;
        xh[k] = v;
        ys[k] = fmaf(g, v, b);
    }
}

// Block (x, c): the three partial sums the input delta needs from one 256-value stretch of channel c, read
// once: dy * gamma * (x - mean) (for dvar), dy and x. partial holds three C x blocksPerChannel tables.
HOST_DEVICE inline void bnDeltaPartialsElem(int bx, int c, float* partial, const float* dy, const float* x,
                                            const float* gamma, const float* mean, int C, int hw, int count,
                                            int blocksPerChannel) {
    float dySlot[kReduceBlock];
    float xSlot[kReduceBlock];
    float varSlot[kReduceBlock];
    reductionLoadNchw256(dySlot, dy, c, bx, C, hw, count);
    reductionLoadNchw256(xSlot, x, c, bx, C, hw, count);
    float g = gamma[c];
    float mu = mean[c];
    int valid = count - bx * kReduceBlock;
    for (int t = 0; t < kReduceBlock; ++t) varSlot[t] = t < valid ? dySlot[t] * g * (xSlot[t] - mu) : 0.0f;
    int table = C * blocksPerChannel;
    int at = c * blocksPerChannel + bx;
    partial[at] = reductionTree256(varSlot);
    partial[table + at] = reductionTree256(dySlot);
    partial[2 * table + at] = reductionTree256(xSlot);
}

// Element j of channel c for the same three sums, in a thread of its own: values[0] dy * gamma * (x - mean),
// values[1] dy, values[2] x.
HOST_DEVICE inline void bnDeltaValues(int c, int j, float* values, const float* dy, const float* x,
                                      const float* gamma, const float* mean, int C, int hw) {
    float d = nchwChannelValue(dy, c, j, C, hw);
    float v = nchwChannelValue(x, c, j, C, hw);
    values[0] = d * gamma[c] * (v - mean[c]);
    values[1] = d;
    values[2] = v;
}

// dx = dy * gamma * (var + eps)^-0.5 + (1/m) * (2 * dvar * (x - mean) + dmean), over plane p.
HOST_DEVICE inline void bnCompDPlaneElem(int p, float* dx, const float* dy, const float* x, const float* mean,
                                         const float* var, const float* gamma, const float* dvar, const float* dmean,
                                         int C, int hw, int m, float eps) {
    int c = p % C;
    float g = gamma[c];
    float scale = powf(var[c] + eps, -0.5f);
    float mu = mean[c];
    float invM = 1.0f / static_cast<float>(m);
    float twoDvar = 2.0f * dvar[c];
    float dm = dmean[c];
    long long base = static_cast<long long>(p) * hw;
    const float* dys = dy + base;
    const float* xs = x + base;
    float* dxs = dx + base;
    for (int k = 0; k < hw; ++k) dxs[k] = dys[k] * g * scale + invM * (twoDvar * (xs[k] - mu) + dm);
}

// Block (x, c): partial sums of dy and of dy * x̂ over one stretch of channel c (the shift and scale
// gradients), read once. partial holds two C x blocksPerChannel tables: dy, then dy * x̂.
HOST_DEVICE inline void bnParamPartialsElem(int bx, int c, float* partial, const float* dy, const float* xhat, int C,
                                            int hw, int count, int blocksPerChannel) {
    float dySlot[kReduceBlock];
    float prodSlot[kReduceBlock];
    reductionLoadNchw256(dySlot, dy, c, bx, C, hw, count);
    reductionLoadNchw256(prodSlot, xhat, c, bx, C, hw, count);
    for (int t = 0; t < kReduceBlock; ++t) prodSlot[t] = dySlot[t] * prodSlot[t];
    int at = c * blocksPerChannel + bx;
    partial[at] = reductionTree256(dySlot);
    partial[C * blocksPerChannel + at] = reductionTree256(prodSlot);
}

// Element j of channel c for the same two sums: values[0] dy, values[1] dy * x̂.
HOST_DEVICE inline void bnParamValues(int c, int j, float* values, const float* dy, const float* xhat, int C, int hw) {
    float d = nchwChannelValue(dy, c, j, C, hw);
    values[0] = d;
    values[1] = d * nchwChannelValue(xhat, c, j, C, hw);
}
