/*
 * Updates weights by momentum SGD, computes a stepwise learning rate, and limits a gradient's norm
 * by rescaling it in place. The norm comes from channelDot of G with itself, taken as one channel.
 */
#include "backend/SgdMomentum.h"

#include <cmath>

#include "backend/ArrayOps.h"
#include "backend/DeviceRuntime.h"
#include "backend/Launch.h"
#include "backend/Reductions.h"
#include "backend/kernels/SgdKernels.h"

void sgdMomentumStep(float* W, float* V, const float* G, float lambda, float alpha, float lr, int n) {
    launchFixed(n, [=] HOST_DEVICE(int i) { sgdMomentumStepElem(i, W, V, G, lambda, alpha, lr); });
}

void clipGradNorm(float* G, int n, float limit, float* scratch, float* result) {
    if (G == nullptr || n <= 0) return;
    channelDot(result, G, G, 1, n, scratch, reduceBlocks(n));
    float* mapped = mapToHost(result, 1);
    // result may be device memory, so the value is copied out before the mapping ends.
    float s = mapped[0];
    unmapFromHost(result, 1, mapped);
    float norm = static_cast<float>(std::sqrt(static_cast<double>(s)));
    // Written as "unless": a NaN norm fails the comparison and scales too; a norm equal to the limit does not.
    if (!(limit >= norm)) arrayScale(G, n, limit / norm);
}

void clipGradNormOwnScratch(float* G, int n, float limit) {
    if (G == nullptr || n <= 0) return;
    // The extra float is the result, placed first so that the partials start after it: n = 600
    // needs 3 + 1 floats.
    float* scratch = static_cast<float*>(routineScratch(sizeof(float) * (static_cast<long long>(reduceBlocks(n)) + 1)));
    clipGradNorm(G, n, limit, scratch + 1, scratch);
}

float stepDecayedRate(float learnRate, float lrDecay, int lrStep, int updateCount) {
    if (lrStep <= 0) return learnRate;
    // Integer division makes the rate move in steps: with lrStep 100, updates 200 to 299 all use
    // lrDecay squared.
    return powf(lrDecay, static_cast<float>(updateCount / lrStep)) * learnRate;
}
