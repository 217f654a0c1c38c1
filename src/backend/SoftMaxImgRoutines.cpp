/*
 * Runs the softmax kernels, forward once per pixel of all images and backward once per tensor
 * element: 2 images of 4 pixels and 3 channels make 8 and 24 indices.
 */
#include "backend/SoftMaxImgRoutines.h"

#include "backend/Launch.h"
#include "backend/kernels/SoftMaxImgKernels.h"

void softMaxImgCompY(float* y, float* classMap, float* probMap, const float* x, int n, int c, int hw) {
    int hwc = hw * c;
    launchFitted(n * hw, [=] HOST_DEVICE(int p) { softMaxImgCompYElem(p, classMap, probMap, y, x, c, hw, hwc); });
}

void softMaxImgCompD(float* d, float* lossMap, const float* labelMap, const float* y, int n, int c, int hw,
                     int lossType) {
    // The scale averages over one image's pixels, not over the n images.
    float r = 1.0f / static_cast<float>(hw);
    launchFitted(n * c * hw, [=] HOST_DEVICE(int e) { softMaxImgCompDElem(e, lossMap, d, labelMap, y, c, hw, r, lossType); });
}
