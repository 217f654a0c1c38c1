/*
 * Applies one mask value per channel to whole planes, forward and backward. The mask is drawn
 * serially beforehand, and both passes must get the same one.
 */
#include "backend/DropoutRoutines.h"

#include "backend/Launch.h"
#include "backend/Random.h"
#include "backend/kernels/DropoutKernels.h"

void drawChannelMask(float* mask, int C, float keepProb) {
    // 0.5 gives 500, so 500 of the 999 remainders keep the channel; 1 gives 1000, which keeps them
    // all.
    const int threshold = static_cast<int>(keepProb * 1000.0);
    for (int c = 0; c < C; ++c) mask[c] = vornRand() % 999 < threshold ? 1.0f : 0.0f;
}

void dropoutForward(float* y, const float* x, const float* mask, float keepProb, int n, int C, int HW) {
    const float invKeep = 1.0f / keepProb;
    launchRows(n * C, HW, [=] HOST_DEVICE(int plane) {
        // Planes are numbered sample by sample: with C = 3, plane 4 is channel 1 of sample 1.
        const float factor = mask[plane % C] * invKeep;
        const long long off = static_cast<long long>(plane) * HW;
        float* yp = y + off;
        const float* xp = x + off;
        for (int i = 0; i < HW; ++i) dropoutCompYElem(yp, xp, factor, i);
    });
}

void dropoutBackward(float* dx, const float* dy, const float* mask, int n, int C, int HW) {
    launchRows(n * C, HW, [=] HOST_DEVICE(int plane) {
        const float m = mask[plane % C];
        const long long off = static_cast<long long>(plane) * HW;
        float* dxp = dx + off;
        const float* dyp = dy + off;
        for (int i = 0; i < HW; ++i) dropoutCompDElem(dxp, dyp, m, i);
    });
}
