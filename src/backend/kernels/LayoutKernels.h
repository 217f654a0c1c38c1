#pragma once
// Element bodies of the layout transforms. Arrays of shape [A][B][D][E] hold (a, b, d, e) at
// ((a*B + b)*D + d)*E + e. Each body moves one H x W plane: index p = a*B + b names a source plane of an
// NCHW source, a destination plane of an NCHW destination; its inner loop walks the NCHW side contiguously.
#include "backend/HostDevice.h"

// Exchanges the first two axes: source [A][B][H][W], destination [B][A][H][W]; p = a*B + b.
HOST_DEVICE inline void nchwToCnhwPlaneElem(int p, float* out, const float* in, int A, int B, int hw) {
    int a = p / B;
    int b = p - a * B;
    const float* src = in + static_cast<long long>(p) * hw;
    float* dst = out + (static_cast<long long>(b) * A + a) * hw;
    for (int k = 0; k < hw; ++k) dst[k] = src[k];
}

// Source [N][C][H][W] at inOffset, destination [N][H][W][C] at outOffset; p = n*C + c.
HOST_DEVICE inline void nchwToNhwcPlaneElem(int p, float* out, const float* in, int outOffset, int inOffset, int C,
                                            int hw) {
    int n = p / C;
    int c = p - n * C;
    const float* src = in + inOffset + static_cast<long long>(p) * hw;
    float* dst = out + outOffset + static_cast<long long>(n) * hw * C + c;
    for (int k = 0; k < hw; ++k) dst[static_cast<long long>(k) * C] = src[k];
}

// Source [N][H][W][C] at inOffset, destination [N][C][H][W] at outOffset; p = n*C + c, a destination plane.
HOST_DEVICE inline void nhwcToNchwPlaneElem(int p, float* out, const float* in, int outOffset, int inOffset, int C,
                                            int hw) {
    int n = p / C;
    int c = p - n * C;
    const float* src = in + inOffset + static_cast<long long>(n) * hw * C + c;
    float* dst = out + outOffset + static_cast<long long>(p) * hw;
    for (int k = 0; k < hw; ++k) dst[k] = src[static_cast<long long>(k) * C];
}

// Plain NCHW and channel blocks of b (see DataBlock::mChannelBlock): row r = n*(C/b) + group holds the b
// planes of channels group*b ... group*b + b - 1 of image n, value (pos, lane) at pos*b + lane. The two bodies
// move one row; the inner loop runs over the b lanes of a position.
HOST_DEVICE inline void channelBlocksFromPlainRowElem(int r, float* out, const float* in, int hw, int b) {
    const float* src = in + static_cast<long long>(r) * b * hw;
    float* dst = out + static_cast<long long>(r) * b * hw;
    for (int pos = 0; pos < hw; ++pos)
        for (int lane = 0; lane < b; ++lane) dst[pos * b + lane] = src[static_cast<long long>(lane) * hw + pos];
}

HOST_DEVICE inline void plainFromChannelBlocksRowElem(int r, float* out, const float* in, int hw, int b) {
    const float* src = in + static_cast<long long>(r) * b * hw;
    float* dst = out + static_cast<long long>(r) * b * hw;
    for (int lane = 0; lane < b; ++lane)
        for (int pos = 0; pos < hw; ++pos) dst[static_cast<long long>(lane) * hw + pos] = src[pos * b + lane];
}
