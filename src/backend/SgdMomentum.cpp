#include "backend/SgdMomentum.h"

#include <cmath>
#include <cstdlib>

#include "backend/ArrayOps.h"
#include "backend/DeviceRuntime.h"
#include "base/Fatal.h"
#include "backend/Launch.h"
#include "backend/Reductions.h"
#include "backend/kernels/SgdKernels.h"
#include "memory/MemoryPool.h"

void sgdMomentumStep(float* W, float* V, const float* G, float lambda, float alpha, float lr, int n) {
    launchFixed(n, [=](int i) { sgdMOptKernel(i, W, V, G, lambda, alpha, lr); });
}

void clipGradNorm(float* G, int n, float limit, MemoryPool* pool) {
    if (G == nullptr || n <= 0) return;
    int blocks = reduceBlocks(n);
    // Scratch and the one-float result come from the pool; a pool without room (or none) falls back to the
    // host heap rather than reducing into a null pointer.
    float* scratch = pool != nullptr ? poolAlloc(pool, blocks) : nullptr;
    float* result = pool != nullptr ? poolAlloc(pool, 1) : nullptr;
    bool scratchFromPool = scratch != nullptr;
    bool resultFromPool = result != nullptr;
    if (!scratchFromPool) scratch = static_cast<float*>(hostAlloc(sizeof(float) * static_cast<size_t>(blocks)));
    if (!resultFromPool) result = static_cast<float*>(hostAlloc(sizeof(float)));

    channelDot(result, G, G, 1, n, scratch, blocks);
    if (scratchFromPool)
        poolRelease(pool, scratch);
    else
        free(scratch);

    float* mapped = mapToHost(result, 1);
    float s = mapped[0];
    unmapFromHost(result, 1, mapped);
    if (resultFromPool)
        poolRelease(pool, result);
    else
        free(result);

    float norm = static_cast<float>(std::sqrt(static_cast<double>(s)));
    // Written as "unless": a NaN norm fails the comparison and scales too; a norm equal to the limit does not.
    if (!(limit >= norm)) arrayScale(G, n, limit / norm);
}

float stepDecayedRate(float learnRate, float lrDecay, int lrStep, int updateCount) {
    if (lrStep <= 0) return learnRate;
    return powf(lrDecay, static_cast<float>(updateCount / lrStep)) * learnRate;
}
