#include "backend/BatchNormRoutines.h"

#include <math.h>

#include "backend/Launch.h"
#include "backend/Reductions.h"
#include "backend/kernels/BatchNormKernels.h"

namespace {

// Runs plane(s, c, nchwOffset, cnhwOffset) for every NCHW plane of hw values, planes split across threads.
template <class Plane>
void forEachBnPlane(int n, int C, int hw, const Plane& plane) {
    hostPlanesFor(n * C, hw, [=](int p) {
        const int s = p / C, c = p - s * C;
        plane(c, static_cast<long long>(p) * hw, (static_cast<long long>(c) * n + s) * hw);
    });
}

}  // namespace

void bnCompYTrain(float* y, float* xhat, const float* xc, const float* mean, const float* var, const float* gamma,
                  const float* beta, int n, int C, int hw, float eps) {
    forEachBnPlane(n, C, hw, [=](int c, long long at, long long cnhwAt) {
        const float deviation = sqrtf(var[c]) + eps;
        for (int k = 0; k < hw; ++k)
            bnCompYTrainElem(k, y + at, xhat + at, xc + cnhwAt, mean[c], deviation, gamma[c], beta[c]);
    });
}

void bnUpdateMovingStats(float* movingMean, float* movingVar, const float* mean, const float* var, int C,
                         float factor) {
    for (int c = 0; c < C; ++c) {
        movingMean[c] = (1.0f - factor) * mean[c] + factor * movingMean[c];
        movingVar[c] = (1.0f - factor) * var[c] + factor * movingVar[c];
    }
}

void bnCompD(float* dx, const float* dyc, const float* xc, const float* mean, const float* var, const float* gamma,
             float* work, float* partial, int n, int C, int hw, float eps) {
    int m = n * hw;
    int blocks = reduceBlocks(m);
    float* dvar = work;
    float* dmean = work + C;
    float* sumDy = work + 2 * C;
    float* sumX = work + 3 * C;
    launchReductionGrid(blocks, C, [=](int bx, int c) {
        bnVarDeltaPartialElem(bx, c, partial, dyc, xc, gamma, mean, m, blocks);
    });
    // The per-channel epilogues run on the host: the scratch is host-accessible (managed on a device).
    for (int c = 0; c < C; ++c) {
        float sum = 0.0f;
        for (int j = 0; j < blocks; ++j) sum += partial[c * blocks + j];
        dvar[c] = (sum * -0.5f) * powf(var[c] + eps, -1.5f);
    }
    channelSum(sumDy, dyc, C, m, partial, blocks);
    channelSum(sumX, xc, C, m, partial, blocks);
    float fm = static_cast<float>(m);
    for (int c = 0; c < C; ++c) {
        dmean[c] = -1.0f / sqrtf(var[c] + eps) * (sumDy[c] * gamma[c]);
        dmean[c] += (sumX[c] - fm * mean[c]) * (-2.0f / fm) * dvar[c];
    }
    const float* dvarData = dvar;
    const float* dmeanData = dmean;
    const float invM = 1.0f / fm;
    forEachBnPlane(n, C, hw, [=](int c, long long at, long long cnhwAt) {
        const float invStd = powf(var[c] + eps, -0.5f);
        for (int k = 0; k < hw; ++k)
            bnCompDElem(k, dx + at, dyc + cnhwAt, xc + cnhwAt, mean[c], gamma[c], invStd, dvarData[c], dmeanData[c],
                        invM);
    });
}
