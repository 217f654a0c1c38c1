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

// Maximum of one window whose rows [rowLo, rowHi) and columns [colLo, colHi) of the IW-wide plane src are
// all inside the input: the first maximum in scan order (later values replace it only when greater), its
// row and column to *row and *col. An empty window gives 0 at (0, 0). Selects instead of branches: the
// comparisons of random data are not predictable.
HOST_DEVICE inline float maxPoolWindowMax(const float* src, int IW, int rowLo, int rowHi, int colLo, int colHi,
                                          int* row, int* col) {
    if (rowLo >= rowHi || colLo >= colHi) {
        *row = 0;
        *col = 0;
        return 0.0f;
    }
    float best = src[rowLo * IW + colLo];
    int bestRow = rowLo, bestCol = colLo;
    for (int sr = rowLo; sr < rowHi; ++sr) {
        const float* line = src + sr * IW;
        for (int sq = sr == rowLo ? colLo + 1 : colLo; sq < colHi; ++sq) {
            float v = line[sq];
            bool take = v > best;
            best = take ? v : best;
            bestRow = take ? sr : bestRow;
            bestCol = take ? sq : bestCol;
        }
    }
    *row = bestRow;
    *col = bestCol;
    return best;
}

// Output `at` of a max pooling: the maximum of window rows [rowLo, rowHi) and the K columns from colStart,
// clipped to the IW-wide input, with its row and column in the maps.
HOST_DEVICE inline void maxPoolWriteWindow(long long at, float* y, float* rowMap, float* colMap, const float* src,
                                           int IW, int rowLo, int rowHi, int colStart, int K) {
    int colLo = colStart < 0 ? 0 : colStart;
    int colHi = colStart + K < IW ? colStart + K : IW;
    int row = 0, col = 0;
    y[at] = maxPoolWindowMax(src, IW, rowLo, rowHi, colLo, colHi, &row, &col);
    rowMap[at] = static_cast<float>(row);
    colMap[at] = static_cast<float>(col);
}

// The maximum of a 2 x 2 window given in scan order (top left, top right, bottom left, bottom right), ties
// keeping the first, and its row and column offsets (0 or 1) as floats, so that selects have one width.
HOST_DEVICE inline void maxOf2x2(float a, float b, float c, float d, float* best, float* dr, float* dc) {
    float m = a, rr = 0.0f, cc = 0.0f;
    bool take = b > m;
    m = take ? b : m;
    cc = take ? 1.0f : cc;
    take = c > m;
    m = take ? c : m;
    rr = take ? 1.0f : rr;
    cc = take ? 0.0f : cc;
    take = d > m;
    m = take ? d : m;
    rr = take ? 1.0f : rr;
    cc = take ? 1.0f : cc;
    *best = m;
    *dr = rr;
    *dc = cc;
}

// 2 x 2 windows over rows (r, r + 1) for outputs ox in [lo, hi) of one output row, column q = 2*ox - cl, all
// inside the input; same scan order and ties. Row and column offsets are kept as floats so that the loop's
// selects have one width and vectorise.
HOST_DEVICE inline void maxPoolRow2(float* y, float* rowMap, float* colMap, const float* src, int IW, int r, int cl,
                                    int lo, int hi) {
    const float* top = src + r * IW - cl;
    const float* bottom = top + IW;
    float row0 = static_cast<float>(r);
    for (int ox = lo; ox < hi; ++ox) {
        float best, dr, dc;
        maxOf2x2(top[2 * ox], top[2 * ox + 1], bottom[2 * ox], bottom[2 * ox + 1], &best, &dr, &dc);
        y[ox] = best;
        rowMap[ox] = row0 + dr;
        colMap[ox] = static_cast<float>(2 * ox - cl) + dc;
    }
}

// The input rows of output row r = plane*Ho + oy of a pooling kind: the plane's first float, its width IW and
// the window rows [mRowLo, mRowHi) that fall inside the unpadded IH x IW input.
struct PoolRowWindow {
    const float* mSrc;
    int mIW, mRowLo, mRowHi;
};
HOST_DEVICE inline PoolRowWindow poolRowWindow(int r, const float* x, int Ho, int Wo, int K, int rt, int rb, int cl,
                                               int cr) {
    int plane = r / Ho;
    int oy = r - plane * Ho;
    int IH = K * Ho - rt - rb;
    int IW = K * Wo - cl - cr;
    int rowLo = oy * K - rt < 0 ? 0 : oy * K - rt;
    int rowHi = oy * K - rt + K < IH ? oy * K - rt + K : IH;
    return PoolRowWindow{x + static_cast<long long>(plane) * IH * IW, IW, rowLo, rowHi};
}

// Forward of MAXPOOL by output rows: index r = plane*Ho + oy, one contiguous output row of Wo windows. Same
// choice as maxPoolCompYElem (window maximum, ties keep the first in scan order, positions outside the
// unpadded IH x IW input skipped), with the window's row and column ranges clipped once instead of tested
// per position.
HOST_DEVICE inline void maxPoolCompYRowElem(int r, float* y, const float* x, float* rowMap, float* colMap, int Ho,
                                            int Wo, int K, int rt, int rb, int cl, int cr) {
    PoolRowWindow rows = poolRowWindow(r, x, Ho, Wo, K, rt, rb, cl, cr);
    const float* src = rows.mSrc;
    int IW = rows.mIW, rowLo = rows.mRowLo, rowHi = rows.mRowHi;
    long long out = static_cast<long long>(r) * Wo;
    // Outputs [inLo, inHi) have every column of their window inside the input.
    int inLo = (cl + K - 1) / K;
    int inHi = (IW + cl) / K < Wo ? (IW + cl) / K : Wo;
    if (inLo > inHi) inLo = inHi;
    int fastLo = 0, fastHi = 0;
    if (K == 2 && rowHi - rowLo == 2) {
        fastLo = inLo;
        fastHi = inHi;
        maxPoolRow2(y + out, rowMap + out, colMap + out, src, IW, rowLo, cl, fastLo, fastHi);
    }
    for (int ox = 0; ox < Wo; ++ox) {
        if (ox == fastLo && fastLo < fastHi) ox = fastHi;
        if (ox >= Wo) break;
        maxPoolWriteWindow(out + ox, y, rowMap, colMap, src, IW, rowLo, rowHi, ox * K - cl, K);
    }
}

// Rows of the pooled space that MAXPOOL's backward scatters from, for an H x W input: the pooled rows that
// are also input rows, as maxPoolCompDElem visits them (likewise columns with W).
HOST_DEVICE inline int maxPoolScatterRows(int H, int K, int rt, int rb) {
    int h = (rt + H + rb) / K;
    return h < H ? h : H;
}

// Where pooled row r = plane*rows + wy of MAXPOOL's backward lies: its plane and row, the pooled h x w
// plane, and the pooled columns that are also input columns.
struct PoolScatterRow {
    int mPlane, mWy, mH, mW, mCols;
};
HOST_DEVICE inline PoolScatterRow poolScatterRow(int r, int H, int W, int K, int rt, int rb, int cl, int cr) {
    int rows = maxPoolScatterRows(H, K, rt, rb);
    int plane = r / rows;
    int h = (rt + H + rb) / K;
    int w = (cl + W + cr) / K;
    return PoolScatterRow{plane, r - plane * rows, h, w, w < W ? w : W};
}

// Backward of MAXPOOL by pooled rows: index r = plane*rows + wy (rows = maxPoolScatterRows), each window's
// delta put at the input position its map names; dx must be zero beforehand. The same writes as
// maxPoolCompDElem, without a body per input element.
HOST_DEVICE inline void maxPoolScatterRowElem(int r, float* dx, const float* dy, const float* rowMap,
                                              const float* colMap, int H, int W, int K, int rt, int rb, int cl,
                                              int cr) {
    PoolScatterRow at = poolScatterRow(r, H, W, K, rt, rb, cl, cr);
    int plane = at.mPlane, wy = at.mWy, h = at.mH, w = at.mW, cols = at.mCols;
    long long first = (static_cast<long long>(plane) * h + wy) * w;
    float* dst = dx + static_cast<long long>(plane) * H * W;
    for (int wx = 0; wx < cols; ++wx) {
        long long j = first + wx;
        dst[static_cast<int>(rowMap[j]) * W + static_cast<int>(colMap[j])] = dy[j];
    }
}

// Forward of AVEPOOL by output rows: index r = plane*Ho + oy, one contiguous output row. Each window is
// summed in the scan order of avePoolCompYElem over its clipped row and column ranges, then scaled.
HOST_DEVICE inline void avePoolCompYRowElem(int r, float* y, const float* x, int Ho, int Wo, int K, int rt, int rb,
                                            int cl, int cr) {
    PoolRowWindow rows = poolRowWindow(r, x, Ho, Wo, K, rt, rb, cl, cr);
    const float* src = rows.mSrc;
    int IW = rows.mIW, rowLo = rows.mRowLo, rowHi = rows.mRowHi;
    float scale = 1.0f / static_cast<float>(K * K);
    float* out = y + static_cast<long long>(r) * Wo;
    for (int ox = 0; ox < Wo; ++ox) {
        int colLo = ox * K - cl < 0 ? 0 : ox * K - cl;
        int colHi = ox * K - cl + K < IW ? ox * K - cl + K : IW;
        float sum = 0.0f;
        for (int sr = rowLo; sr < rowHi; ++sr)
            for (int sq = colLo; sq < colHi; ++sq) sum += src[sr * IW + sq];
        out[ox] = sum * scale;
    }
}

// Backward of AVEPOOL by input rows: index r = plane*H + y; each run of columns that share a window takes
// 1/(K*K) of that window's delta, as avePoolCompDElem gives it, with one division per run.
HOST_DEVICE inline void avePoolCompDRowElem(int r, float* dx, const float* dy, int H, int W, int K, int rt, int rb,
                                            int cl, int cr) {
    int plane = r / H;
    int y = r - plane * H;
    int h = (rt + H + rb) / K;
    int w = (cl + W + cr) / K;
    const float* dyRow = dy + (static_cast<long long>(plane) * h + (y + rt) / K) * w;
    float* out = dx + static_cast<long long>(r) * W;
    float scale = 1.0f / static_cast<float>(K * K);
    int x = 0;
    while (x < W) {
        int wx = (x + cl) / K;
        int end = (wx + 1) * K - cl < W ? (wx + 1) * K - cl : W;
        float v = scale * dyRow[wx];
        for (; x < end; ++x) out[x] = v;
    }
}

// ---- channel blocks ---------------------------------------------------------------------------------------
// The maps of MAXPOOL over channel blocks are in the layout of its output: the choice for output value k of
// the blocked y is at rowMap[k] and colMap[k].
//
// maxPoolRow2 over the b interleaved lanes of a channel block: outputs ox in [lo, hi) of one output row,
// rows (r, r + 1), column q = 2*ox - cl, all inside the input; y and the maps given at the row's start.
template <int b>
HOST_DEVICE inline void maxPoolRow2Lanes(float* y, float* rowMap, float* colMap, const float* src, int IW, int r,
                                         int cl, int lo, int hi) {
    const float* top = src + (static_cast<long long>(r) * IW - cl) * b;
    const float* bottom = top + static_cast<long long>(IW) * b;
    float row0 = static_cast<float>(r);
    for (int ox = lo; ox < hi; ++ox) {
        const float* t = top + 2 * ox * b;
        const float* d = bottom + 2 * ox * b;
        float best[b], dr[b], dc[b];
        for (int l = 0; l < b; ++l) maxOf2x2(t[l], t[b + l], d[l], d[b + l], &best[l], &dr[l], &dc[l]);
        float col0 = static_cast<float>(2 * ox - cl);
        for (int l = 0; l < b; ++l) {
            y[ox * b + l] = best[l];
            rowMap[ox * b + l] = row0 + dr[l];
            colMap[ox * b + l] = col0 + dc[l];
        }
    }
}

// Backward of MAXPOOL with 2 x 2 windows that tile the input (no pads, H = 2h, W = 2w), over channel blocks
// of b lanes (b = 1: plain NCHW, G = C): pooled row r = plane*h + wy writes all four inputs of each window,
// the delta where the map points and 0 elsewhere, so dx needs no clearing beforehand; the values the
// scatter gives after a clearing.
template <int b>
HOST_DEVICE inline void maxPoolTiled2RowElem(int r, float* dx, const float* dy, const float* rowMap,
                                             const float* colMap, int h, int w) {
    int plane = r / h;
    int wy = r - plane * h;
    long long first = static_cast<long long>(r) * w * b;  // of the pooled row in dy and the maps
    const float* dyRow = dy + first;
    const float* rows = rowMap + first;
    const float* cols = colMap + first;
    int W = 2 * w;
    float* top = dx + (static_cast<long long>(plane) * 2 * h + 2 * wy) * W * b;
    float* bottom = top + static_cast<long long>(W) * b;
    float row0 = static_cast<float>(2 * wy);
    for (int wx = 0; wx < w; ++wx) {
        float col0 = static_cast<float>(2 * wx);
        for (int l = 0; l < b; ++l) {
            bool lower = rows[wx * b + l] != row0;
            bool right = cols[wx * b + l] != col0;
            float d = dyRow[wx * b + l];
            top[(2 * wx) * b + l] = !lower && !right ? d : 0.0f;
            top[(2 * wx + 1) * b + l] = !lower && right ? d : 0.0f;
            bottom[(2 * wx) * b + l] = lower && !right ? d : 0.0f;
            bottom[(2 * wx + 1) * b + l] = lower && right ? d : 0.0f;
        }
    }
}

// MAXPOOL over arrays in channel blocks of b (see DataBlock::mChannelBlock; G = C/b groups, a template
// argument b so the lane loops vectorise): row r = plane*Ho + oy with plane = image*G + group, the group's b
// channels side by side. Each lane makes the choice of maxPoolCompYRowElem (same scan order and ties); the
// maps are blocked like y.
template <int b>
HOST_DEVICE inline void maxPoolCompYBlockedRowElem(int r, float* y, const float* x, float* rowMap, float* colMap,
                                                   int Ho, int Wo, int K, int rt, int rb, int cl, int cr) {
    PoolRowWindow rows = poolRowWindow(r, x, Ho, Wo, K, rt, rb, cl, cr);
    int IW = rows.mIW, rowLo = rows.mRowLo, rowHi = rows.mRowHi;
    int plane = r / Ho;
    const float* src = x + static_cast<long long>(plane) * (K * Ho - rt - rb) * IW * b;  // the plane's b lanes
    long long first = static_cast<long long>(r) * Wo * b;
    float* out = y + first;
    float* rowsOut = rowMap + first;
    float* colsOut = colMap + first;
    // Outputs [fastLo, fastHi) of 2 x 2 windows wholly inside the input take the lane-wise path.
    int fastLo = 0, fastHi = 0;
    if (K == 2 && rowHi - rowLo == 2) {
        fastLo = (cl + 1) / 2;
        fastHi = (IW + cl) / 2 < Wo ? (IW + cl) / 2 : Wo;
        if (fastLo > fastHi) fastLo = fastHi;
        maxPoolRow2Lanes<b>(out, rowsOut, colsOut, src, IW, rowLo, cl, fastLo, fastHi);
    }
    for (int ox = 0; ox < Wo; ++ox) {
        if (ox == fastLo && fastLo < fastHi) ox = fastHi;
        if (ox >= Wo) break;
        int colLo = ox * K - cl < 0 ? 0 : ox * K - cl;
        int colHi = ox * K - cl + K < IW ? ox * K - cl + K : IW;
        float best[b];
        int bestRow[b], bestCol[b];
        bool empty = rowLo >= rowHi || colLo >= colHi;
        const float* first = src + (static_cast<long long>(rowLo) * IW + colLo) * b;
        for (int l = 0; l < b; ++l) {
            best[l] = empty ? 0.0f : first[l];
            bestRow[l] = empty ? 0 : rowLo;
            bestCol[l] = empty ? 0 : colLo;
        }
        for (int sr = rowLo; sr < rowHi && !empty; ++sr)
            for (int sq = sr == rowLo ? colLo + 1 : colLo; sq < colHi; ++sq) {
                const float* v = src + (static_cast<long long>(sr) * IW + sq) * b;
                for (int l = 0; l < b; ++l) {
                    bool take = v[l] > best[l];
                    best[l] = take ? v[l] : best[l];
                    bestRow[l] = take ? sr : bestRow[l];
                    bestCol[l] = take ? sq : bestCol[l];
                }
            }
        for (int l = 0; l < b; ++l) {
            out[ox * b + l] = best[l];
            rowsOut[ox * b + l] = static_cast<float>(bestRow[l]);
            colsOut[ox * b + l] = static_cast<float>(bestCol[l]);
        }
    }
}

// Backward of MAXPOOL over channel blocks, by pooled rows as maxPoolScatterRowElem (r = plane*rows + wy, the
// same writes per lane); dx must be zero beforehand.
template <int b>
HOST_DEVICE inline void maxPoolScatterBlockedRowElem(int r, float* dx, const float* dy, const float* rowMap,
                                                     const float* colMap, int H, int W, int K, int rt, int rb,
                                                     int cl, int cr) {
    PoolScatterRow at = poolScatterRow(r, H, W, K, rt, rb, cl, cr);
    int plane = at.mPlane, wy = at.mWy, h = at.mH, w = at.mW, cols = at.mCols;
    long long first = (static_cast<long long>(plane) * h + wy) * w * b;  // of the pooled row in dy and the maps
    const float* dyRow = dy + first;
    float* dst = dx + static_cast<long long>(plane) * H * W * b;
    for (int wx = 0; wx < cols; ++wx)
        for (int l = 0; l < b; ++l) {
            long long j = first + wx * b + l;
            long long pos = static_cast<long long>(static_cast<int>(rowMap[j]) * W + static_cast<int>(colMap[j]));
            dst[pos * b + l] = dyRow[wx * b + l];
        }
}

// Overlapping max pooling: K x K windows at stride S (S != K), the window of output (oy, ox) starting at input
// row oy*S - rt and column ox*S - cl of an IH x IW plane; positions outside the input are skipped (padding
// never wins), ties keep the first in scan order. Index r = plane*Ho + oy, one output row; the row and column
// of each choice go to the maps as floats.
HOST_DEVICE inline void maxPoolStridedCompYRowElem(int r, float* y, const float* x, float* rowMap, float* colMap,
                                                   int IH, int IW, int Ho, int Wo, int K, int S, int rt, int cl) {
    int plane = r / Ho;
    int oy = r - plane * Ho;
    const float* src = x + static_cast<long long>(plane) * IH * IW;
    int rowLo = oy * S - rt < 0 ? 0 : oy * S - rt;
    int rowHi = oy * S - rt + K < IH ? oy * S - rt + K : IH;
    long long out = static_cast<long long>(r) * Wo;
    for (int ox = 0; ox < Wo; ++ox) {
        maxPoolWriteWindow(out + ox, y, rowMap, colMap, src, IW, rowLo, rowHi, ox * S - cl, K);
    }
}

// The outputs of one axis whose stride-S windows of side K (pad lo before the input) cover input position
// p: [*first, *last], clipped to 0 .. outSize - 1 (empty when *first > *last).
HOST_DEVICE inline void poolCoveringRange(int p, int K, int S, int lo, int outSize, int* first, int* last) {
    int top = p + lo - K + 1;  // the lowest window start that still reaches p
    int f = top <= 0 ? 0 : (top + S - 1) / S;
    int l = (p + lo) / S;
    *first = f;
    *last = l < outSize - 1 ? l : outSize - 1;
}

// Backward of the overlapping max pooling by input rows: index r = plane*IH + y. Each input element gathers
// the deltas of every window that chose it (windows overlap, so one element may be chosen several times), in
// increasing output order; an element no window chose gets 0.
HOST_DEVICE inline void maxPoolStridedCompDRowElem(int r, float* dx, const float* dy, const float* rowMap,
                                                   const float* colMap, int IH, int IW, int Ho, int Wo, int K, int S,
                                                   int rt, int cl) {
    int plane = r / IH;
    int y = r - plane * IH;
    int oyFirst = 0, oyLast = 0;
    poolCoveringRange(y, K, S, rt, Ho, &oyFirst, &oyLast);
    const long long planeOut = static_cast<long long>(plane) * Ho * Wo;
    float* out = dx + static_cast<long long>(r) * IW;
    const float fy = static_cast<float>(y);
    for (int x = 0; x < IW; ++x) {
        int oxFirst = 0, oxLast = 0;
        poolCoveringRange(x, K, S, cl, Wo, &oxFirst, &oxLast);
        const float fx = static_cast<float>(x);
        float sum = 0.0f;
        for (int oy = oyFirst; oy <= oyLast; ++oy) {
            for (int ox = oxFirst; ox <= oxLast; ++ox) {
                long long j = planeOut + static_cast<long long>(oy) * Wo + ox;
                if (rowMap[j] == fy && colMap[j] == fx) sum += dy[j];
            }
        }
        out[x] = sum;
    }
}

// Global average pooling: plane p of hw values to its mean (the sum in order, divided by hw).
HOST_DEVICE inline void avePoolGlobalCompYElem(int p, float* y, const float* x, int hw) {
    const float* src = x + static_cast<long long>(p) * hw;
    float sum = 0.0f;
    for (int k = 0; k < hw; ++k) sum += src[k];
    y[p] = sum / static_cast<float>(hw);
}

// Its backward: every value of plane p takes 1/hw of the plane's delta.
HOST_DEVICE inline void avePoolGlobalCompDElem(int p, float* dx, const float* dy, int hw) {
    float v = dy[p] / static_cast<float>(hw);
    float* dst = dx + static_cast<long long>(p) * hw;
    for (int k = 0; k < hw; ++k) dst[k] = v;
}
