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

// Column, row and plane (n*C index) of flat index i in a space of Hd x Wd planes.
struct PoolPos {
    int mX, mY, mPlane;
};
HOST_DEVICE inline PoolPos poolPos(int i, int Hd, int Wd) { return PoolPos{i % Wd, (i / Wd) % Hd, i / (Wd * Hd)}; }

// Calls visit(sr, sq) for the positions of the K x K window with top-left corner (K*wy, K*wx) of a padded
// plane that fall inside its unpadded IH x IW part (rt rows and cl columns of padding before it), row by
// row, left to right.
template <class Visit>
HOST_DEVICE inline void poolWindowVisit(int wy, int wx, int K, int IH, int IW, int rt, int cl, Visit visit) {
    for (int r = wy * K; r < wy * K + K; ++r) {
        int sr = r - rt;
        if (sr < 0 || sr >= IH) continue;
        for (int q = wx * K; q < wx * K + K; ++q) {
            int sq = q - cl;
            if (sq < 0 || sq >= IW) continue;
            visit(sr, sq);
        }
    }
}

// Sum of that window over the IH x IW plane src; padding counts as 0.
HOST_DEVICE inline float poolWindowSum(const float* src, int wy, int wx, int K, int IH, int IW, int rt, int cl) {
    float sum = 0.0f;
    poolWindowVisit(wy, wx, K, IH, IW, rt, cl, [&](int sr, int sq) { sum += src[sr * IW + sq]; });
    return sum;
}

// Flat index, in the pooled space of (rt + Hd + rb) / K x (cl + Wd + cr) / K planes, of the window that holds
// row y, column x of an Hd x Wd plane padded by rt, rb, cl, cr.
HOST_DEVICE inline int poolWindowIndex(int plane, int y, int x, int Hd, int Wd, int K, int rt, int rb, int cl,
                                       int cr) {
    int h = (rt + Hd + rb) / K;
    int w = (cl + Wd + cr) / K;
    return (plane * h + (y + rt) / K) * w + (x + cl) / K;
}

// out (planes of Hd x Wd) at the row and column that the maps name for pooled element (plane, wy, wx) takes
// in at that element; positions beyond the pooled (rt + Hd + rb) / K x (cl + Wd + cr) / K space do nothing.
HOST_DEVICE inline void maxScatterByMap(float* out, const float* in, const float* rowMap, const float* colMap,
                                        int plane, int wy, int wx, int Hd, int Wd, int K, int rt, int rb, int cl,
                                        int cr) {
    int h = (rt + Hd + rb) / K;
    int w = (cl + Wd + cr) / K;
    if (wy >= h || wx >= w) return;
    int j = (plane * h + wy) * w + wx;
    int row = static_cast<int>(rowMap[j]);
    int col = static_cast<int>(colMap[j]);
    out[(plane * Hd + row) * Wd + col] = in[j];
}

// Forward of AVEPOOL (mean over the window, padding counts as 0, always divided by K*K) and AVEUS (each input
// value repeated over its K x K block); launched over (Ho, Wo).
HOST_DEVICE inline void avePoolCompYElem(int i, float* y, const float* x, int Hd, int Wd, int K, int mode,
                                         int rt, int rb, int cl, int cr) {
    PoolPos o = poolPos(i, Hd, Wd);
    if (mode == kPoolModeAve) {
        int IH = K * Hd - rt - rb;
        int IW = K * Wd - cl - cr;
        float sum = poolWindowSum(x + o.mPlane * IH * IW, o.mY, o.mX, K, IH, IW, rt, cl);
        y[i] = sum * (1.0f / static_cast<float>(K * K));
        return;
    }
    y[i] = x[poolWindowIndex(o.mPlane, o.mY, o.mX, Hd, Wd, K, rt, rb, cl, cr)];
}

// Backward of AVEPOOL (each input takes 1/(K*K) of its window's delta) and AVEUS (each input sums the deltas
// of its block that fall inside the output, no division); launched over (H, W).
HOST_DEVICE inline void avePoolCompDElem(int i, float* dx, const float* dy, int Hd, int Wd, int K,
                                         int mode, int rt, int rb, int cl, int cr) {
    PoolPos p = poolPos(i, Hd, Wd);
    if (mode == kPoolModeAve) {
        int j = poolWindowIndex(p.mPlane, p.mY, p.mX, Hd, Wd, K, rt, rb, cl, cr);
        dx[i] = (1.0f / static_cast<float>(K * K)) * dy[j];
        return;
    }
    int OH = K * Hd - rt - rb;
    int OW = K * Wd - cl - cr;
    dx[i] = poolWindowSum(dy + p.mPlane * OH * OW, p.mY, p.mX, K, OH, OW, rt, cl);
}

// Forward of MAXPOOL (window maximum, ties keep the first in scan order; the row and column of the choice in
// the unpadded input plane go to rowMap and colMap as floats) and MAXUS (each input value put back at the
// position its map entry names; y must be zero beforehand); launched over (Ho, Wo).
HOST_DEVICE inline void maxPoolCompYElem(int i, float* y, const float* x, float* rowMap, float* colMap, int Hd, int Wd,
                                         int K, int mode, int rt, int rb, int cl, int cr) {
    PoolPos o = poolPos(i, Hd, Wd);
    if (mode == kPoolModeMax) {
        int IH = K * Hd - rt - rb;
        int IW = K * Wd - cl - cr;
        const float* src = x + o.mPlane * IH * IW;
        bool found = false;
        float best = 0.0f;
        int bestRow = 0, bestCol = 0;
        poolWindowVisit(o.mY, o.mX, K, IH, IW, rt, cl, [&](int sr, int sq) {
            float v = src[sr * IW + sq];
            if (!found || v > best) {
                found = true;
                best = v;
                bestRow = sr;
                bestCol = sq;
            }
        });
        y[i] = best;
        rowMap[i] = static_cast<float>(bestRow);
        colMap[i] = static_cast<float>(bestCol);
        return;
    }
    maxScatterByMap(y, x, rowMap, colMap, o.mPlane, o.mY, o.mX, Hd, Wd, K, rt, rb, cl, cr);
}

// Backward of MAXPOOL (each output delta goes to the input position its window chose; dx must be zero
// beforehand) and MAXUS (each input takes the delta at the position it was put); launched over (H, W).
HOST_DEVICE inline void maxPoolCompDElem(int i, float* dx, const float* dy, const float* rowMap, const float* colMap,
                                         int Hd, int Wd, int K, int mode, int rt, int rb, int cl, int cr) {
    PoolPos p = poolPos(i, Hd, Wd);
    if (mode == kPoolModeMax) {
        maxScatterByMap(dx, dy, rowMap, colMap, p.mPlane, p.mY, p.mX, Hd, Wd, K, rt, rb, cl, cr);
        return;
    }
    int OH = K * Hd - rt - rb;
    int OW = K * Wd - cl - cr;
    dx[i] = dy[(p.mPlane * OH + static_cast<int>(rowMap[i])) * OW + static_cast<int>(colMap[i])];
}
