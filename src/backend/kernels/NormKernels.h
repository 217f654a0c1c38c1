#pragma once
// Element bodies of layer normalisation and L2 normalisation. What is constant along a sample (mean,
// reciprocal deviation, the delta's per-sample terms) or a position (reciprocal norm, dot product) comes in as
// an argument, so no body divides.
#include <math.h>

#include "backend/HostDevice.h"
#include "backend/kernels/ReductionKernels.h"

// x̂ = (x - mean) * invStd with invStd = 1 / sqrt(var + 1e-5); y = fma(x̂, gamma, beta).
HOST_DEVICE inline void layerNormCompYElem(float* xhat, float* y, const float* x, float mean, float invStd,
                                           float gamma, float beta, int i) {
    float v = (x[i] - mean) * invStd;
    xhat[i] = v;
    y[i] = fmaf(v, gamma, beta);
}

// Stretch x of one sample (count values): partial sum of (dy * gamma) * (x - mean), folded by the tree.
HOST_DEVICE inline float layerNormDeltaOfVarBlock(const float* dy, const float* x, float mean, float gamma, int xBlock,
                                                  int count) {
    float slot[kReduceBlock];
    int first = xBlock * kReduceBlock;
    for (int t = 0; t < kReduceBlock; ++t) {
        int j = first + t;
        slot[t] = j < count ? (dy[j] * gamma) * (x[j] - mean) : 0.0f;
    }
    return reductionTree256(slot);
}

// dx = fma(r, dmean, fma(invStd, dy * gamma, twoRDvar * (x - mean))), r = 1 / M, twoRDvar = r * (dvar + dvar).
HOST_DEVICE inline void layerNormCompDElem(float* dx, const float* dy, const float* x, float mean, float invStd,
                                           float gamma, float r, float dmean, float twoRDvar, int i) {
    dx[i] = fmaf(r, dmean, fmaf(invStd, dy[i] * gamma, twoRDvar * (x[i] - mean)));
}

// Channel c's row of a position tile (tile[c][q] for q < width): a[q] * b[q].
HOST_DEVICE inline void tileProductElem(float* tileRow, const float* a, const float* b, int q) {
    tileRow[q] = a[q] * b[q];
}

// One step of the reduction tree done for a whole row of positions at once: row t += row t + s.
HOST_DEVICE inline void tileFoldElem(float* rowT, const float* rowTs, int q) { rowT[q] = rowTs[q] + rowT[q]; }

// y = (x * scale) * invNorm[q], invNorm = 1 / (norm + 1e-5) of the position.
HOST_DEVICE inline void l2NormCompYElem(float* y, const float* x, const float* invNorm, float scale, int q) {
    y[q] = (x[q] * scale) * invNorm[q];
}

// dx = ((dy - y * dot) * scale) * invNorm, dot = sum over the channels of dy * y at the position.
HOST_DEVICE inline void l2NormCompDElem(float* dx, const float* dy, const float* y, const float* dot,
                                        const float* invNorm, float scale, int q) {
    dx[q] = ((dy[q] - y[q] * dot[q]) * scale) * invNorm[q];
}
