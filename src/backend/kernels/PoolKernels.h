#pragma once
// Element bodies of the pooling layers. Windows are K x K with stride K. Pads: rt rows on top, rb at the
// bottom, cl columns on the left, cr on the right; they enlarge the input of the pooling kinds and are cut
// from the output of the upsampling kinds. The index i runs over an n x C x Hd x Wd space, x fastest; the
// forward bodies run over the output size, the backward bodies over the input size. Every plane size that
// the launch does not give is derived from it, as the layers' shape checks guarantee.
#include "backend/HostDevice.h"

constexpr int kPoolModeAve = 4;   // "AVEPOOL"
constexpr int kPoolModeAveUs = 5; // "AVEUS"
constexpr int kPoolModeMax = 6;   // "MAXPOOL"
constexpr int kPoolModeMaxUs = 7; // "MAXUS"

// Forward of AVEPOOL (mean over the window, padding counts as 0, always divided by K*K) and AVEUS (each input
// value repeated over its K x K block); launched over (Ho, Wo).
HOST_DEVICE inline void avePoolComputerYKernel(int i, float* y, const float* x, int Hd, int Wd, int K, int mode,
                                               int rt, int rb, int cl, int cr) {
    int ox = i % Wd;
    int oy = (i / Wd) % Hd;
    int plane = i / (Wd * Hd);
    if (mode == kPoolModeAve) {
        int IH = K * Hd - rt - rb;
        int IW = K * Wd - cl - cr;
        const float* src = x + plane * IH * IW;
        float sum = 0.0f;
        for (int r = oy * K; r < oy * K + K; ++r) {
            int sr = r - rt;
            if (sr < 0 || sr >= IH) continue;
            for (int q = ox * K; q < ox * K + K; ++q) {
                int sq = q - cl;
                if (sq < 0 || sq >= IW) continue;
                sum += src[sr * IW + sq];
            }
        }
        y[i] = sum * (1.0f / static_cast<float>(K * K));
        return;
    }
    int h = (rt + Hd + rb) / K;
    int w = (cl + Wd + cr) / K;
    y[i] = x[(plane * h + (oy + rt) / K) * w + (ox + cl) / K];
}

// Backward of AVEPOOL (each input takes 1/(K*K) of its window's delta) and AVEUS (each input sums the deltas
// of its block that fall inside the output, no division); launched over (H, W).
HOST_DEVICE inline void avePoolNCHWComputeDKernel(int i, float* dx, const float* dy, int Hd, int Wd, int K,
                                                  int mode, int rt, int rb, int cl, int cr) {
    int x = i % Wd;
    int y = (i / Wd) % Hd;
    int plane = i / (Wd * Hd);
    if (mode == kPoolModeAve) {
        int OH = (rt + Hd + rb) / K;
        int OW = (cl + Wd + cr) / K;
        dx[i] = (1.0f / static_cast<float>(K * K)) * dy[(plane * OH + (y + rt) / K) * OW + (x + cl) / K];
        return;
    }
    int OH = K * Hd - rt - rb;
    int OW = K * Wd - cl - cr;
    const float* src = dy + plane * OH * OW;
    float sum = 0.0f;
    for (int r = y * K; r < y * K + K; ++r) {
        int sr = r - rt;
        if (sr < 0 || sr >= OH) continue;
        for (int q = x * K; q < x * K + K; ++q) {
            int sq = q - cl;
            if (sq < 0 || sq >= OW) continue;
            sum += src[sr * OW + sq];
        }
    }
    dx[i] = sum;
}

// Forward of MAXPOOL (window maximum, ties keep the first in scan order; the row and column of the choice in
// the unpadded input plane go to rowMap and colMap as floats) and MAXUS (each input value put back at the
// position its map entry names; y must be zero beforehand); launched over (Ho, Wo).
HOST_DEVICE inline void maxPoolYKernel(int i, float* y, const float* x, float* rowMap, float* colMap, int Hd, int Wd,
                                       int K, int mode, int rt, int rb, int cl, int cr) {
    int ox = i % Wd;
    int oy = (i / Wd) % Hd;
    int plane = i / (Wd * Hd);
    if (mode == kPoolModeMax) {
        int IH = K * Hd - rt - rb;
        int IW = K * Wd - cl - cr;
        const float* src = x + plane * IH * IW;
        bool found = false;
        float best = 0.0f;
        int bestRow = 0, bestCol = 0;
        for (int r = oy * K; r < oy * K + K; ++r) {
            int sr = r - rt;
            if (sr < 0 || sr >= IH) continue;
            for (int q = ox * K; q < ox * K + K; ++q) {
                int sq = q - cl;
                if (sq < 0 || sq >= IW) continue;
                float v = src[sr * IW + sq];
                if (!found || v > best) {
                    found = true;
                    best = v;
                    bestRow = sr;
                    bestCol = sq;
                }
            }
        }
        y[i] = best;
        rowMap[i] = static_cast<float>(bestRow);
        colMap[i] = static_cast<float>(bestCol);
        return;
    }
    int h = (rt + Hd + rb) / K;
    int w = (cl + Wd + cr) / K;
    if (oy >= h || ox >= w) return;
    int j = (plane * h + oy) * w + ox;
    int row = static_cast<int>(rowMap[j]);
    int col = static_cast<int>(colMap[j]);
    y[(plane * Hd + row) * Wd + col] = x[j];
}

// Backward of MAXPOOL (each output delta goes to the input position its window chose; dx must be zero
// beforehand) and MAXUS (each input takes the delta at the position it was put); launched over (H, W).
HOST_DEVICE inline void maxPoolDKernel(int i, float* dx, const float* dy, const float* rowMap, const float* colMap,
                                       int Hd, int Wd, int K, int mode, int rt, int rb, int cl, int cr) {
    int x = i % Wd;
    int y = (i / Wd) % Hd;
    int plane = i / (Wd * Hd);
    if (mode == kPoolModeMax) {
        int Ho = (rt + Hd + rb) / K;
        int Wo = (cl + Wd + cr) / K;
        if (y >= Ho || x >= Wo) return;
        int j = (plane * Ho + y) * Wo + x;
        int row = static_cast<int>(rowMap[j]);
        int col = static_cast<int>(colMap[j]);
        dx[(plane * Hd + row) * Wd + col] = dy[j];
        return;
    }
    int OH = K * Hd - rt - rb;
    int OW = K * Wd - cl - cr;
    dx[i] = dy[(plane * OH + static_cast<int>(rowMap[i])) * OW + static_cast<int>(colMap[i])];
}
