#include "backend/BatchNormRoutines.h"

#include <math.h>

#include "backend/Launch.h"
#include "backend/Reductions.h"
#include "backend/kernels/BatchNormKernels.h"

void bnBatchStats(float* mean, float* var, const float* x, float* scratch, int n, int C, int hw) {
    int blocks = reduceBlocks(n * hw);
    nchwChannelMean(mean, x, n, C, hw, scratch, blocks);
    nchwChannelVariance(var, x, n, C, hw, scratch, blocks, mean);
}

void bnCompYTrain(float* y, float* xhat, const float* x, const float* mean, const float* var, const float* gamma,
                  const float* beta, int n, int C, int hw, float eps, bool epsUnderRoot) {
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
             float* work, float* partial, int n, int C, int hw, float eps) {
    int m = n * hw;
    int blocks = reduceBlocks(m);
    float* dvar = work;
    float* dmean = work + C;
    float* sumDy = work + 2 * C;
    float* sumX = work + 3 * C;
    launchReduction<3>(
        blocks, C, m, partial,
        [=](int bx, int c) { bnDeltaPartialsElem(bx, c, partial, dy, x, gamma, mean, C, hw, m, blocks); },
        [=] HOST_DEVICE(int c, int j, float* v) { bnDeltaValues(c, j, v, dy, x, gamma, mean, C, hw); });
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
    launchRows(n * C, hw, [=] HOST_DEVICE(int p) {
        bnCompDPlaneElem(p, dx, dy, x, mean, var, gamma, dvarData, dmeanData, C, hw, m, eps);
    });
}

void bnParamGradSums(float* dGamma, float* dBeta, const float* dy, const float* xhat, float* partial, int n, int C,
                     int hw) {
    int m = n * hw;
    int blocks = reduceBlocks(m);
    launchReduction<2>(
        blocks, C, m, partial, [=](int bx, int c) { bnParamPartialsElem(bx, c, partial, dy, xhat, C, hw, m, blocks); },
        [=] HOST_DEVICE(int c, int j, float* v) { bnParamValues(c, j, v, dy, xhat, C, hw); });
    addChannelPartials(dBeta, partial, C, blocks);
    addChannelPartials(dGamma, partial + C * blocks, C, blocks);
}
