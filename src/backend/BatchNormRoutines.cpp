#include "backend/BatchNormRoutines.h"

#include <math.h>

#include "backend/ChannelLanes.h"
#include "backend/Launch.h"
#include "backend/Reductions.h"
#include "backend/kernels/BatchNormKernels.h"

void bnBatchStats(float* mean, float* var, const float* x, float* scratch, int n, int C, int hw, int b) {
    int blocks = reduceBlocks(n * hw);
    if (b > 1) {
        blockedChannelMean(mean, x, n, C, hw, b, scratch, blocks);
        blockedChannelVariance(var, x, n, C, hw, b, scratch, blocks, mean);
        return;
    }
    nchwChannelMean(mean, x, n, C, hw, scratch, blocks);
    nchwChannelVariance(var, x, n, C, hw, scratch, blocks, mean);
}

namespace {

// The forms for arrays in channel blocks of b lanes, one instance per block size (8, 16).
template <int b>
void bnCompYTrainBlocked(float* y, float* xhat, const float* x, const float* mean, const float* var,
                         const float* gamma, const float* beta, int n, int C, int hw, float eps, bool epsUnderRoot) {
    int G = C / b;
    launchRows(n * G, static_cast<long long>(hw) * b, [=] HOST_DEVICE(int r) {
        bnCompYTrainBlockedRowElem<b>(r, y, xhat, x, mean, var, gamma, beta, G, hw, eps, epsUnderRoot);
    });
}

template <int b>
void bnDeltaPartialsBlocked(float* partial, const float* dy, const float* x, const float* gamma, const float* mean,
                            int n, int C, int hw, int blocks) {
    int G = C / b, m = n * hw;
    launchReductionGrid(blocks, G, static_cast<long long>(C) * m, [=] HOST_DEVICE(int bx, int grp) {
        bnDeltaPartialsLanes<b>(bx, grp, partial, dy, x, gamma, mean, G, hw, m, blocks);
    });
}

template <int b>
void bnCompDBlocked(float* dx, const float* dy, const float* x, const float* mean, const float* var,
                    const float* gamma, const float* dvar, const float* dmean, int n, int C, int hw, float eps) {
    int G = C / b, m = n * hw;
    launchRows(n * G, static_cast<long long>(hw) * b, [=] HOST_DEVICE(int r) {
        bnCompDBlockedRowElem<b>(r, dx, dy, x, mean, var, gamma, dvar, dmean, G, hw, m, eps);
    });
}

template <int b>
void bnParamPartialsBlocked(float* partial, const float* dy, const float* xhat, int n, int C, int hw, int blocks) {
    int G = C / b, m = n * hw;
    launchReductionGrid(blocks, G, static_cast<long long>(C) * m, [=] HOST_DEVICE(int bx, int grp) {
        bnParamPartialsLanes<b>(bx, grp, partial, dy, xhat, G, hw, m, blocks);
    });
}

}  // namespace

void bnCompYTrain(float* y, float* xhat, const float* x, const float* mean, const float* var, const float* gamma,
                  const float* beta, int n, int C, int hw, float eps, bool epsUnderRoot, int b) {
    if (b > 1) {
        withChannelLanes(b, bnCompYTrainBlocked<8>, bnCompYTrainBlocked<16>, y, xhat, x, mean, var, gamma, beta, n, C,
                         hw, eps, epsUnderRoot);
        return;
    }
    launchRows(n * C, hw, [=] HOST_DEVICE(int p) {
        bnCompYTrainPlaneElem(p, y, xhat, x, mean, var, gamma, beta, C, hw, eps, epsUnderRoot);
    });
}

void bnUpdateMovingStats(float* movingMean, float* movingVar, const float* mean, const float* var, int C,
                         float factor) {
    for (int c = 0; c < C; ++c) {
        movingMean[c] = (1.0f - factor) * mean[c] + factor * movingMean[c];
        movingVar[c] = (1.0f - factor) * var[c] + factor * movingVar[c];
    }
}

int bnDeltaPartialFloats(int n, int C, int hw) { return 3 * C * reduceBlocks(n * hw); }

void bnCompD(float* dx, const float* dy, const float* x, const float* mean, const float* var, const float* gamma,
             float* work, float* partial, int n, int C, int hw, float eps, int b) {
    int m = n * hw;
    int blocks = reduceBlocks(m);
    float* dvar = work;
    float* dmean = work + C;
    float* sumDy = work + 2 * C;
    float* sumX = work + 3 * C;
    if (b > 1) {
        withChannelLanes(b, bnDeltaPartialsBlocked<8>, bnDeltaPartialsBlocked<16>, partial, dy, x, gamma, mean, n, C,
                         hw, blocks);
    } else {
        launchReduction<3>(
            blocks, C, m, partial,
            [=](int bx, int c) { bnDeltaPartialsElem(bx, c, partial, dy, x, gamma, mean, C, hw, m, blocks); },
            [=] HOST_DEVICE(int c, int j, float* v) { bnDeltaValues(c, j, v, dy, x, gamma, mean, C, hw); });
    }
    // The per-channel epilogues run on the host: the scratch is host-accessible (managed on a device).
    int table = C * blocks;
    addChannelPartials(dvar, partial, C, blocks);
    addChannelPartials(sumDy, partial + table, C, blocks);
    addChannelPartials(sumX, partial + 2 * table, C, blocks);
    float fm = static_cast<float>(m);
    for (int c = 0; c < C; ++c) {
        dvar[c] = (dvar[c] * -0.5f) * powf(var[c] + eps, -1.5f);
        dmean[c] = -1.0f / sqrtf(var[c] + eps) * (sumDy[c] * gamma[c]);
        dmean[c] += (sumX[c] - fm * mean[c]) * (-2.0f / fm) * dvar[c];
    }
    const float* dvarData = dvar;
    const float* dmeanData = dmean;
    if (b > 1) {
        withChannelLanes(b, bnCompDBlocked<8>, bnCompDBlocked<16>, dx, dy, x, mean, var, gamma, dvarData, dmeanData, n,
                         C, hw, eps);
        return;
    }
    launchRows(n * C, hw, [=] HOST_DEVICE(int p) {
        bnCompDPlaneElem(p, dx, dy, x, mean, var, gamma, dvarData, dmeanData, C, hw, m, eps);
    });
}

void bnParamGradSums(float* dGamma, float* dBeta, const float* dy, const float* xhat, float* partial, int n, int C,
                     int hw, int b) {
    int m = n * hw;
    int blocks = reduceBlocks(m);
    if (b > 1) {
        withChannelLanes(b, bnParamPartialsBlocked<8>, bnParamPartialsBlocked<16>, partial, dy, xhat, n, C, hw, blocks);
    } else {
        launchReduction<2>(
            blocks, C, m, partial,
            [=](int bx, int c) { bnParamPartialsElem(bx, c, partial, dy, xhat, C, hw, m, blocks); },
            [=] HOST_DEVICE(int c, int j, float* v) { bnParamValues(c, j, v, dy, xhat, C, hw); });
    }
    addChannelPartials(dBeta, partial, C, blocks);
    addChannelPartials(dGamma, partial + C * blocks, C, blocks);
}
