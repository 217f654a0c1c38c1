#pragma once
// Element bodies of the per-pixel softmax image layer. Maps are NCHW: element (i, j, y, x) of a C-channel
// map at i*C*hw + j*hw + y*w + x, pixel (i, y, x) of a one-channel map at i*hw + y*w + x.
#include <math.h>

#include "backend/HostDevice.h"

// One pixel p (0 ... n*hw - 1). The class is the first channel holding the largest score (ties go to the
// lowest channel). The device form spreads a pixel over four lanes, lane l summing channels l, l + 4, ...
// in increasing order, the lane sums then combined by halving ((s0 + s2) + (s1 + s3)); the body keeps that
// order of additions so that both forms give the same bits.
HOST_DEVICE inline void softMaxImgCompYElem(int p, float* classMap, float* probMap, float* y, const float* x,
                                            int c, int hw, int hwc) {
    int base = (p / hw) * hwc + p % hw;
    int lanes = c < 4 ? c : 4;
    float laneSum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float m = x[base];
    int k = 0;
    for (int j = 1; j < c; ++j) {
        float v = x[base + j * hw];
        if (v > m) {
            m = v;
            k = j;
        }
    }
    for (int l = 0; l < lanes; ++l) {
        laneSum[l] = 0.0f;
        for (int j = l; j < c; j += 4) {
            float e = powf(2.71828f, x[base + j * hw] - m);
            y[base + j * hw] = e;
            laneSum[l] += e;
        }
    }
    for (int half = 2; half >= 1; half /= 2) {
        for (int l = 0; l < half; ++l) {
            if (l + half < lanes) laneSum[l] += laneSum[l + half];
        }
    }
    float s = laneSum[0];
    for (int j = 0; j < c; ++j) y[base + j * hw] = y[base + j * hw] / s;
    classMap[p] = static_cast<float>(k);
    probMap[p] = y[base + k * hw];
}

// One element e = (i, j, y, x) of the delta, r = 1 / hw. t = truncated label of the pixel. The thread of
// channel 0 writes the pixel's loss. Cross-entropy (lossType 0): delta (p_t - 1) * r or p_j * r, loss
// -ln p_t (not scaled by r). Focal (1): q = 1 - p_t, K = q - 2 p_t ln p_t, delta -0.25 q^2 K or
// 0.25 p_j q K (no factor r), loss -0.25 q^2 ln p_t; the powers of q are taken in double.
HOST_DEVICE inline void softMaxImgCompDElem(int e, float* lossMap, float* d, const float* labelMap,
                                            const float* y, int c, int hw, float r, int lossType) {
    int hwc = hw * c;
    int i = e / hwc;
    int j = (e % hwc) / hw;
    int s = e % hw;
    int pixel = i * hw + s;
    int t = static_cast<int>(labelMap[pixel]);
    float pt = y[i * hwc + t * hw + s];
    float pj = y[e];
    if (lossType == 0) {
        d[e] = j == t ? (pt - 1.0f) * r : pj * r;
        if (j == 0) lossMap[pixel] = -logf(pt);
        return;
    }
    float q = 1.0f - pt;
    float lnP = logf(pt);
    float k = q - 2.0f * pt * lnP;
    float q2 = static_cast<float>(pow(static_cast<double>(q), 2.0));
    float q1 = static_cast<float>(pow(static_cast<double>(q), 1.0));
    d[e] = j == t ? -0.25f * q2 * k : 0.25f * pj * q1 * k;
    if (j == 0) lossMap[pixel] = -0.25f * q2 * lnP;
}
