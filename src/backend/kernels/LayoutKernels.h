#pragma once
// Element bodies of the layout transforms. Arrays of shape [A][B][D][E] hold (a, b, d, e) at
// ((a*B + b)*D + d)*E + e. The body's index is a source position except for nhwc-to-nchw, whose index is a
// destination position.
#include "backend/HostDevice.h"

// Exchanging the first two axes (source [A][B][H][W], destination [B][A][H][W]) moves whole H*W planes:
// element k of the plane that starts at in goes to the plane that starts at out.
HOST_DEVICE inline void planeCopyElem(int k, float* out, const float* in) { out[k] = in[k]; }

// Source [N][C][H][W] at inOffset, destination [N][H][W][C] at outOffset.
HOST_DEVICE inline void nchwToNhwcElem(int i, float* out, const float* in, int outOffset, int inOffset, int N,
                                       int C, int H, int W) {
    (void)N;
    int w = i % W;
    int h = (i / W) % H;
    int c = (i / (W * H)) % C;
    int n = i / (W * H * C);
    out[outOffset + ((n * H + h) * W + w) * C + c] = in[inOffset + i];
}

// Source [N][H][W][C] at inOffset, destination [N][C][H][W] at outOffset; i is the destination position.
HOST_DEVICE inline void nhwcToNchwElem(int i, float* out, const float* in, int outOffset, int inOffset, int N,
                                       int H, int W, int C) {
    (void)N;
    int w = i % W;
    int h = (i / W) % H;
    int c = (i / (W * H)) % C;
    int n = i / (W * H * C);
    out[outOffset + i] = in[inOffset + ((n * H + h) * W + w) * C + c];
}
