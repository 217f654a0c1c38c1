#include "backend/LayoutTransforms.h"

#include "backend/Launch.h"
#include "backend/kernels/LayoutKernels.h"

void nchwToCnhw(float* out, const float* in, int N, int C, int H, int W) {
    const int hw = H * W;
    hostPlanesFor(N * C, hw, [=](int plane) {
        const int n = plane / C, c = plane - n * C;
        float* to = out + (static_cast<long long>(c) * N + n) * hw;
        const float* from = in + static_cast<long long>(plane) * hw;
        for (int k = 0; k < hw; ++k) planeCopyElem(k, to, from);
    });
}

void nchwToNhwc(float* out, const float* in, int outOffset, int inOffset, int N, int C, int H, int W) {
    launchFitted(N * C * H * W, [=](int i) { nchwToNhwcElem(i, out, in, outOffset, inOffset, N, C, H, W); });
}

void nchwToNhwc(float* out, const float* in, int N, int C, int H, int W) { nchwToNhwc(out, in, 0, 0, N, C, H, W); }

void nhwcToNchw(float* out, const float* in, int outOffset, int inOffset, int N, int H, int W, int C) {
    launchFitted(N * C * H * W, [=](int i) { nhwcToNchwElem(i, out, in, outOffset, inOffset, N, H, W, C); });
}

void nhwcToNchw(float* out, const float* in, int N, int H, int W, int C) { nhwcToNchw(out, in, 0, 0, N, H, W, C); }
