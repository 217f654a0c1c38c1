/*
 * Reorders float arrays by cutting the work into rows and leaving the index arithmetic of each row
 * to a kernel element function. The order changes use one row per H x W plane, N * C in all, while
 * the block conversions use one row per group of channels. The overloads without offsets start
 * both arrays at 0.
 */
#include "backend/LayoutTransforms.h"

#include <cstring>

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

void convertChannelBlocks(float* out, int to, const float* in, int from, int N, int C, int hw) {
    long long count = static_cast<long long>(N) * C * hw;
    if (to == from) {
        memcpy(out, in, sizeof(float) * static_cast<size_t>(count));
        return;
    }
    // One row per block of the target: N = 2, C = 32 and to = 8 give 2 * 4 = 8 rows of 8 * hw
    // floats.
    if (from == 1) {
        launchRows(N * (C / to), static_cast<long long>(to) * hw,
                   [=] HOST_DEVICE(int r) { channelBlocksFromPlainRowElem(r, out, in, hw, to); });
        return;
    }
    if (to == 1) {
        launchRows(N * (C / from), static_cast<long long>(from) * hw,
                   [=] HOST_DEVICE(int r) { plainFromChannelBlocksRowElem(r, out, in, hw, from); });
        return;
    }
    // Between two block sizes: through a plain copy.
    float* plain = new float[count];
    // Each inner call has 1 on one side, so it ends in a direct branch above and the recursion
    // stops after one level.
    convertChannelBlocks(plain, 1, in, from, N, C, hw);
    convertChannelBlocks(out, to, plain, 1, N, C, hw);
    delete[] plain;
}
