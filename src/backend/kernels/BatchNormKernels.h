#pragma once
// Element bodies of batch normalisation over NCHW arrays (n images of C planes of hw values), plain (b = 1)
// or in channel blocks of b lanes (see DataBlock::mChannelBlock; G = C/b groups): row r = image*G + group
// holds the group's b interleaved planes (b = 1: one plane). Per-channel factors are gathered per row into
// lane arrays, the inner loop runs over the b lanes of a position (b a template argument, so it vectorises).
// Per-channel statistics over m = n*hw values are walked in place in the order of a CNHW copy (see
// ReductionKernels.h), so both layouts give the same sums bit for bit.
//
// The forward adds eps to the standard deviation (or under the root), the backward to the variance: both
// as the layer defines them. An activation may follow the normalisation in the same pass (act, a code of
// ActiveKernels.h, or kNoActive): the forward then writes z = f(y) and the backward takes the delta of z,
// forming dy = f'(z) * dz as the activation layer would. Neither x̂ nor z is read back: the backward forms
// both again from x with the forward's own arithmetic (bnLayerOutput), so they are the same values, and
// one array less is read twice (the arrays are larger than the caches, so the reads set the time).
#include <math.h>

#include "backend/HostDevice.h"
#include "backend/kernels/ActiveKernels.h"
#include "backend/kernels/ReductionKernels.h"

// 1 / (sqrt(var) + eps), or 1 / sqrt(var + eps) when epsUnderRoot: the forward's per-channel scale.
HOST_DEVICE inline float bnDeviationScale(float var, float eps, bool epsUnderRoot) {
    return 1.0f / (epsUnderRoot ? sqrtf(var + eps) : sqrtf(var) + eps);
}

// x̂ = (x - mean) * scale, the scale from bnDeviationScale: the division taken as a product with the
// reciprocal, so x̂ may differ from a division by one rounding.
HOST_DEVICE inline float bnNormalised(float x, float mean, float scale) { return (x - mean) * scale; }

// The normalisation's output after the fused activation (none: y itself).
template <int act>
HOST_DEVICE inline float bnActivated(float y) {
    return act == kNoActive ? y : activeValue(y, act);
}

// z = f(gamma * x̂ + beta) (fused multiply-add, then the activation) for one value: the forward's output,
// and the backward's z formed again.
template <int act>
HOST_DEVICE inline float bnLayerOutput(float x, float mean, float scale, float gamma, float beta) {
    return bnActivated<act>(fmaf(gamma, bnNormalised(x, mean, scale), beta));
}

// The delta of the normalisation's output from dz, that of the fused activation's output z, with z formed
// again from the input value x and the forward's factors (none: dz itself, and z is not formed).
template <int act>
HOST_DEVICE inline float bnOutputDelta(float dz, float x, float mean, float scale, float gamma, float beta) {
    if (act == kNoActive) return dz;
    return activeSlope(bnLayerOutput<act>(x, mean, scale, gamma, beta), act) * dz;
}

// Row r: y = f(gamma * x̂ + beta).
template <int b, int act>
HOST_DEVICE inline void bnCompYTrainRowElem(int r, float* y, const float* x, const float* mean, const float* var,
                                            const float* gamma, const float* beta, int G, int hw, float eps,
                                            bool epsUnderRoot) {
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
    float* ys = y + base;
    for (int pos = 0; pos < hw; ++pos)
        for (int l = 0; l < b; ++l) {
            int k = pos * b + l;
            ys[k] = bnLayerOutput<act>(xs[k], mu[l], inv[l], g[l], bt[l]);
        }
}

// Tables of the backward's partial sums, each C x blocksPerChannel: dy * gamma * (x - mean) (for dvar), dy
// (the shift gradient and dmean), x (dmean) and dy * x̂ (the scale gradient).
constexpr int kBnBackwardTables = 4;

// The four trees of one stretch, its delta dyv and input xv in slots t*b + l. Slots from `valid` on lie past
// the channel's end and hold zeros; the terms that subtract the mean are 0 there when `guarded` (only a
// channel's last stretch needs the test). The two terms with per-lane factors are formed first, slot by
// slot, so that every tree folds plain slots.
template <int b, bool guarded>
HOST_DEVICE inline void bnBackwardTrees(float* half, float* partial, const float* dyv, const float* xv,
                                        const float* g, const float* mu, const float* inv, int valid, int grp, int bx,
                                        int table, int blocksPerChannel) {
    float centred[kReduceBlock * b], scaled[kReduceBlock * b];
    for (int t = 0; t < kReduceBlock; ++t)
        for (int l = 0; l < b; ++l) {
            int k = t * b + l;
            bool inside = !guarded || k < valid;
            centred[k] = inside ? dyv[k] * g[l] * (xv[k] - mu[l]) : 0.0f;
            scaled[k] = inside ? dyv[k] * bnNormalised(xv[k], mu[l], inv[l]) : 0.0f;
        }
    const float* sums[kBnBackwardTables] = {centred, dyv, xv, scaled};
    for (int j = 0; j < kBnBackwardTables; ++j) {
        const float* v = sums[j];
        reductionTreeOf<b>(half, [v](int k, int) { return v[k]; });
        reductionStoreLanes<b>(partial + j * table, half, grp, bx, blocksPerChannel);
    }
}

// Block (x, group) of b channels (b = 1: channel c of an NCHW array): the four partial sums from one 256-value
// stretch of each channel, read in place. dz as for bnOutputDelta, z formed from x.
template <int b, int act>
HOST_DEVICE inline void bnBackwardPartialsLanes(int bx, int grp, float* partial, const float* dz, const float* x,
                                                const float* gamma, const float* beta, const float* mean,
                                                const float* var, float eps, bool epsUnderRoot, int G, int hw,
                                                int count, int blocksPerChannel) {
    float dyCopy[kReduceBlock * b], xCopy[kReduceBlock * b], half[kReduceBlock / 2 * b];
    const float* dyv = reductionStretchView<b>(dyCopy, dz, grp, bx, G, hw, count);
    const float* xv = reductionStretchView<b>(xCopy, x, grp, bx, G, hw, count);
    float g[b], bt[b], mu[b], inv[b];
    for (int l = 0; l < b; ++l) {
        g[l] = gamma[grp * b + l];
        bt[l] = beta[grp * b + l];
        mu[l] = mean[grp * b + l];
        inv[l] = bnDeviationScale(var[grp * b + l], eps, epsUnderRoot);
    }
    float dyOwn[act == kNoActive ? 1 : kReduceBlock * b];
    if (act != kNoActive) {
        // Past the channel's end dz and x hold zeros, and so does dy (every slope is finite). dy goes to an
        // array of its own: written over dyCopy, which dyv may be, the loop would not vectorise.
        for (int t = 0; t < kReduceBlock; ++t)
            for (int l = 0; l < b; ++l) {
                int k = t * b + l;
                dyOwn[k] = bnOutputDelta<act>(dyv[k], xv[k], mu[l], inv[l], g[l], bt[l]);
            }
        dyv = dyOwn;
    }
    int valid = reductionValidSlots<b>(bx, count);
    int table = G * b * blocksPerChannel;
    if (valid == kReduceBlock * b)
        bnBackwardTrees<b, false>(half, partial, dyv, xv, g, mu, inv, valid, grp, bx, table, blocksPerChannel);
    else
        bnBackwardTrees<b, true>(half, partial, dyv, xv, g, mu, inv, valid, grp, bx, table, blocksPerChannel);
}

// Element j of channel c for the same four sums, in a thread of its own (plain layout).
template <int act>
HOST_DEVICE inline void bnBackwardValues(int c, int j, float* values, const float* dz, const float* x,
                                         const float* gamma, const float* beta, const float* mean, const float* var,
                                         float eps, bool epsUnderRoot, int C, int hw) {
    float v = nchwChannelValue(x, c, j, C, hw);
    float scale = bnDeviationScale(var[c], eps, epsUnderRoot);
    float d = bnOutputDelta<act>(nchwChannelValue(dz, c, j, C, hw), v, mean[c], scale, gamma[c], beta[c]);
    values[0] = d * gamma[c] * (v - mean[c]);
    values[1] = d;
    values[2] = v;
    values[3] = d * bnNormalised(v, mean[c], scale);
}

// Row r: dx = dy * gamma * (var + eps)^-0.5 + (1/m) * (2 * dvar * (x - mean) + dmean), dy from dz and z
// formed from x as the forward formed it (its scale and beta; without an activation dy is dz).
template <int b, int act>
HOST_DEVICE inline void bnCompDRowElem(int r, float* dx, const float* dz, const float* x, const float* mean,
                                       const float* var, const float* gamma, const float* beta, const float* dvar,
                                       const float* dmean, int G, int hw, int m, float eps, bool epsUnderRoot) {
    int c0 = (r % G) * b;
    float g[b], bt[b], scale[b], forwardScale[b], mu[b], twoDvar[b], dm[b];
    for (int l = 0; l < b; ++l) {
        g[l] = gamma[c0 + l];
        bt[l] = beta[c0 + l];
        scale[l] = powf(var[c0 + l] + eps, -0.5f);
        forwardScale[l] = bnDeviationScale(var[c0 + l], eps, epsUnderRoot);
        mu[l] = mean[c0 + l];
        twoDvar[l] = 2.0f * dvar[c0 + l];
        dm[l] = dmean[c0 + l];
    }
    float invM = 1.0f / static_cast<float>(m);
    long long base = static_cast<long long>(r) * hw * b;
    const float* dzs = dz + base;
    const float* xs = x + base;
    float* dxs = dx + base;
    for (int pos = 0; pos < hw; ++pos)
        for (int l = 0; l < b; ++l) {
            int k = pos * b + l;
            float dy = bnOutputDelta<act>(dzs[k], xs[k], mu[l], forwardScale[l], g[l], bt[l]);
            dxs[k] = dy * g[l] * scale[l] + invM * (twoDvar[l] * (xs[k] - mu[l]) + dm[l]);
        }
}
