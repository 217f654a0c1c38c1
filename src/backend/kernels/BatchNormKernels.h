#pragma once
// Element bodies of batch normalisation over NCHW arrays (n images of C planes of hw values). Per-channel
// statistics over m = n*hw values, walked in place in the order of a CNHW copy (see ReductionKernels.h).
// The forward adds eps to the standard deviation, the backward to the variance: both as the layer defines
// them. Plane bodies take index p = image*C + c and work on one contiguous plane; every per-channel factor
// is computed once per plane, the inner loop only streams.
#include <math.h>

#include "backend/HostDevice.h"
#include "backend/kernels/ReductionKernels.h"

// 1 / (sqrt(var) + eps), or 1 / sqrt(var + eps) when epsUnderRoot: the forward's per-channel scale.
HOST_DEVICE inline float bnDeviationScale(float var, float eps, bool epsUnderRoot) {
    return 1.0f / (epsUnderRoot ? sqrtf(var + eps) : sqrtf(var) + eps);
}

// x̂ = (x - mean) * (1 / (sqrt(var) + eps)), or * (1 / sqrt(var + eps)) when epsUnderRoot; y = gamma * x̂ +
// beta (fused), over plane p. The reciprocal is taken once per plane: x̂ may differ from a division by one
// rounding.
HOST_DEVICE inline void bnCompYTrainPlaneElem(int p, float* y, float* xhat, const float* x, const float* mean,
                                              const float* var, const float* gamma, const float* beta, int C,
                                              int hw, float eps, bool epsUnderRoot) {
    int c = p % C;
    float mu = mean[c];
    float inv = bnDeviationScale(var[c], eps, epsUnderRoot);
    float g = gamma[c];
    float b = beta[c];
    long long base = static_cast<long long>(p) * hw;
    const float* xs = x + base;
    float* xh = xhat + base;
    float* ys = y + base;
    for (int k = 0; k < hw; ++k) {
        float v = (xs[k] - mu) * inv;
        xh[k] = v;
        ys[k] = fmaf(g, v, b);
    }
}

// Block (x, group) of b channels (b = 1: channel c of an NCHW array): the three partial sums the input delta
// needs from one 256-value stretch of each channel, read in place (see ReductionKernels.h): dy * gamma *
// (x - mean) (for dvar), dy and x. partial holds three C x blocksPerChannel tables.
template <int b>
HOST_DEVICE inline void bnDeltaPartialsLanes(int bx, int grp, float* partial, const float* dy, const float* x,
                                             const float* gamma, const float* mean, int G, int hw, int count,
                                             int blocksPerChannel) {
    float dyCopy[kReduceBlock * b], xCopy[kReduceBlock * b], half[kReduceBlock / 2 * b];
    const float* dyv = reductionStretchView<b>(dyCopy, dy, grp, bx, G, hw, count);
    const float* xv = reductionStretchView<b>(xCopy, x, grp, bx, G, hw, count);
    const float* g = gamma + grp * b;
    const float* mu = mean + grp * b;
    int valid = reductionValidSlots<b>(bx, count);
    int table = G * b * blocksPerChannel;
    reductionTreeOf<b>(half, [=](int k, int l) { return k < valid ? dyv[k] * g[l] * (xv[k] - mu[l]) : 0.0f; });
    reductionStoreLanes<b>(partial, half, grp, bx, blocksPerChannel);
    reductionTreeOf<b>(half, [dyv](int k, int) { return dyv[k]; });
    reductionStoreLanes<b>(partial + table, half, grp, bx, blocksPerChannel);
    reductionTreeOf<b>(half, [xv](int k, int) { return xv[k]; });
    reductionStoreLanes<b>(partial + 2 * table, half, grp, bx, blocksPerChannel);
}

HOST_DEVICE inline void bnDeltaPartialsElem(int bx, int c, float* partial, const float* dy, const float* x,
                                            const float* gamma, const float* mean, int C, int hw, int count,
                                            int blocksPerChannel) {
    bnDeltaPartialsLanes<1>(bx, c, partial, dy, x, gamma, mean, C, hw, count, blocksPerChannel);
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

// Block (x, group) of b channels: partial sums of dy and of dy * x̂ over one stretch of each (the shift and
// scale gradients), read in place. partial holds two C x blocksPerChannel tables: dy, then dy * x̂.
template <int b>
HOST_DEVICE inline void bnParamPartialsLanes(int bx, int grp, float* partial, const float* dy, const float* xhat,
                                             int G, int hw, int count, int blocksPerChannel) {
    float dyCopy[kReduceBlock * b], xhatCopy[kReduceBlock * b], half[kReduceBlock / 2 * b];
    const float* dyv = reductionStretchView<b>(dyCopy, dy, grp, bx, G, hw, count);
    const float* xv = reductionStretchView<b>(xhatCopy, xhat, grp, bx, G, hw, count);
    reductionTreeOf<b>(half, [dyv](int k, int) { return dyv[k]; });
    reductionStoreLanes<b>(partial, half, grp, bx, blocksPerChannel);
    reductionTreeOf<b>(half, [dyv, xv](int k, int) { return dyv[k] * xv[k]; });
    reductionStoreLanes<b>(partial + G * b * blocksPerChannel, half, grp, bx, blocksPerChannel);
}

HOST_DEVICE inline void bnParamPartialsElem(int bx, int c, float* partial, const float* dy, const float* xhat, int C,
                                            int hw, int count, int blocksPerChannel) {
    bnParamPartialsLanes<1>(bx, c, partial, dy, xhat, C, hw, count, blocksPerChannel);
}

// Element j of channel c for the same two sums: values[0] dy, values[1] dy * x̂.
HOST_DEVICE inline void bnParamValues(int c, int j, float* values, const float* dy, const float* xhat, int C, int hw) {
    float d = nchwChannelValue(dy, c, j, C, hw);
    values[0] = d;
    values[1] = d * nchwChannelValue(xhat, c, j, C, hw);
}

// ---- channel blocks ---------------------------------------------------------------------------------------
// The same bodies over arrays in channel blocks of b (see DataBlock::mChannelBlock; G = C/b groups): row
// r = image*G + group holds the group's b interleaved planes; the per-channel factors are gathered per row
// into lane arrays, the inner loop runs over the b lanes of a position (b a template argument, so it
// vectorises). Same formulas, so the same values.

template <int b>
HOST_DEVICE inline void bnCompYTrainBlockedRowElem(int r, float* y, float* xhat, const float* x, const float* mean,
                                                   const float* var, const float* gamma, const float* beta, int G,
                                                   int hw, float eps, bool epsUnderRoot) {
    int c0 = (r % G) * b;
    float mu[b], inv[b], g[b], bt[b];
    for (int l = 0; l < b; ++l) {
        mu[l] = mean[c0 + l];
        inv[l] = bnDeviationScale(var[c0 + l], eps, epsUnderRoot);
        g[l] = gamma[c0 + l];
        bt[l] = beta[c0 + l];
    }
    long long base = static_cast<long long>(r) * hw * b;
    const float* xs = x + base;
    float* xh = xhat + base;
    float* ys = y + base;
    for (int pos = 0; pos < hw; ++pos)
        for (int l = 0; l < b; ++l) {
            int k = pos * b + l;
            float v = (xs[k] - mu[l]) * inv[l];
            xh[k] = v;
            ys[k] = fmaf(g[l], v, bt[l]);
        }
}

template <int b>
HOST_DEVICE inline void bnCompDBlockedRowElem(int r, float* dx, const float* dy, const float* x, const float* mean,
                                              const float* var, const float* gamma, const float* dvar,
                                              const float* dmean, int G, int hw, int m, float eps) {
    int c0 = (r % G) * b;
    float g[b], scale[b], mu[b], twoDvar[b], dm[b];
    for (int l = 0; l < b; ++l) {
        g[l] = gamma[c0 + l];
        scale[l] = powf(var[c0 + l] + eps, -0.5f);
        mu[l] = mean[c0 + l];
        twoDvar[l] = 2.0f * dvar[c0 + l];
        dm[l] = dmean[c0 + l];
    }
    float invM = 1.0f / static_cast<float>(m);
    long long base = static_cast<long long>(r) * hw * b;
    const float* dys = dy + base;
    const float* xs = x + base;
    float* dxs = dx + base;
    for (int pos = 0; pos < hw; ++pos)
        for (int l = 0; l < b; ++l) {
            int k = pos * b + l;
            dxs[k] = dys[k] * g[l] * scale[l] + invM * (twoDvar[l] * (xs[k] - mu[l]) + dm[l]);
        }
}

