#include "backend/LayoutTransforms.h"

#include "backend/Launch.h"
#include "backend/kernels/LayoutKernels.h"

void nchwToCnhw(float* out, const float* in, int N, int C, int H, int W) {
    int hw = H * W;
    launchRows(N * C, hw, [=] HOST_DEVICE(int p) { nchwToCnhwPlaneElem(p, out, in, N, C, hw); });
}

void nchwToNhwc(float* out, const float* in, int outOffset, int inOffset, int N, int C, int H, int W) {
    int hw = H * W;
    launchRows(N * C, hw, [=] HOST_DEVICE(int p) { nchwToNhwcPlaneElem(p, out, in, outOffset, inOffset, C, hw); });
}

void nchwToNhwc(float* out, const float* in, int N, int C, int H, int W) { nchwToNhwc(out, in, 0, 0, N, C, H, W); }

void nhwcToNchw(float* out, const float* in, int outOffset, int inOffset, int N, int H, int W, int C) {
    int hw = H * W;
    launchRows(N * C, hw, [=] HOST_DEVICE(int p) { nhwcToNchwPlaneElem(p, out, in, outOffset, inOffset, C, hw); });
}

void nhwcToNchw(float* out, const float* in, int N, int H, int W, int C) { nhwcToNchw(out, in, 0, 0, N, H, W, C); }
