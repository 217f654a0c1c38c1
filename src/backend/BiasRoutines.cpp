/*
 * Launches one row per image and channel, each covering a plane of h * w floats.
 */
#include "backend/BiasRoutines.h"

#include "backend/Launch.h"
#include "backend/kernels/BiasKernels.h"

void biasCompY(float* y, const float* x, const float* b, int n, int c, int h, int w) {
    int hw = h * w;
    launchRows(n * c, hw, [=] HOST_DEVICE(int p) { biasCompYPlaneElem(p, y, x, b, c, hw); });
}
