#pragma once
// Element bodies of the convolution layer.
//
// Geometry shared by every body (one image, planes of H x W, output planes of Ho x Wo): output (oy, ox) and
// kernel tap (ki, kj) read the source at r = oy*S + ki*D - P, q = ox*S + kj*D - P of the source as seen with
// zero insertion step si (si - 1 zeros between rows and between columns, size si*(H - 1) + 1; si = 1 is the
// plain source). Positions outside it, positions between inserted zeros, and the last E output rows and
// columns read 0. CONV runs with si = 1; DECONV with si = stride, S = 1 and P = dilate*(k - 1) - pad.
//
// The column matrix of one image is (C*k*k) x (Ho*Wo), row-major: row c*k*k + ki*k + kj, column oy*Wo + ox.
// Its rows are contiguous along ox, so a stride-1 row is one shifted copy of a source row. The bodies take
// the distance between the matrix's rows (rowStride, Ho*Wo for one image alone): the columns of several
// images can stand side by side in one wider matrix.
#include "backend/HostDevice.h"

// First ox in [0, end) with 0 <= ox*S + q0 < W, and one past the last (si = 1 only).
HOST_DEVICE inline void convValidRange(int q0, int S, int W, int end, int* lo, int* hi) {
    int first = q0 >= 0 ? 0 : (-q0 + S - 1) / S;
    int last = W - 1 - q0 < 0 ? 0 : (W - 1 - q0) / S + 1;
    if (last > end) last = end;
    if (first > last) first = last;
    *lo = first;
    *hi = last;
}

// One body per row of the column matrix, index i = c*k*k + ki*k + kj, writes its Ho*Wo values. src is the
// image's first float (C planes of H x W).
HOST_DEVICE inline void convBuildColumnsElem(int i, float* dst, const float* src, int H, int W, int k, int P, int S,
                                             int D, int si, int E, int Ho, int Wo, long long rowStride) {
    int kk = k * k;
    int c = i / kk;
    int ki = (i % kk) / k;
    int kj = i % k;
    int Hs = si * (H - 1) + 1;
    int Ws = si * (W - 1) + 1;
    int q0 = kj * D - P;
    int lo = 0, hi = 0;
    if (si == 1) convValidRange(q0, S, W, Wo - E, &lo, &hi);
    for (int oy = 0; oy < Ho; ++oy) {
        float* out = dst + i * rowStride + oy * Wo;
        int r = oy * S + ki * D - P;
        if (oy >= Ho - E || r < 0 || r >= Hs || (si != 1 && r % si != 0)) {
            for (int ox = 0; ox < Wo; ++ox) out[ox] = 0.0f;
            continue;
        }
        const float* plane = src + (c * H + (si == 1 ? r : r / si)) * W;
        if (si == 1) {
            for (int ox = 0; ox < lo; ++ox) out[ox] = 0.0f;
            if (S == 1) {
                for (int ox = lo; ox < hi; ++ox) out[ox] = plane[ox + q0];
            } else {
                for (int ox = lo; ox < hi; ++ox) out[ox] = plane[ox * S + q0];
            }
            for (int ox = hi; ox < Wo; ++ox) out[ox] = 0.0f;
            continue;
        }
        for (int ox = 0; ox < Wo; ++ox) {
            int q = ox * S + q0;
            bool inside = ox < Wo - E && q >= 0 && q < Ws && q % si == 0;
            out[ox] = inside ? plane[q / si] : 0.0f;
        }
    }
}

// The adjoint of the column matrix: each source element gathers the column entries that read it. One body
// per source row, index i = c*H + y, writes the W values of dx's row; dcol is (C*k*k) x (Ho*Wo) as above.
// Taps are added in increasing ki, then kj. With a column stride S the source columns that one tap reads are
// every S-th from the first whose offset divides, so the walk steps over them without a division per value.
HOST_DEVICE inline void convGatherColumnsElem(int i, float* dx, const float* dcol, int H, int W, int k, int P, int S,
                                              int D, int si, int E, int Ho, int Wo, long long rowStride) {
    int y = i % H;
    int c = i / H;
    float* out = dx + i * W;
    for (int x = 0; x < W; ++x) out[x] = 0.0f;
    int rowEnd = Ho - E;
    int colEnd = Wo - E;
    for (int ki = 0; ki < k; ++ki) {
        int num = y * si + P - ki * D;  // oy*S
        if (num < 0 || (S != 1 && num % S != 0)) continue;
        int oy = S == 1 ? num : num / S;
        if (oy >= rowEnd) continue;
        for (int kj = 0; kj < k; ++kj) {
            const float* seg = dcol + ((c * k + ki) * k + kj) * rowStride + oy * Wo;
            int q0 = P - kj * D;  // ox*S = x*si + q0
            if (S == 1 && si == 1) {
                int lo = q0 >= 0 ? 0 : -q0;
                int hi = colEnd - q0 < W ? colEnd - q0 : W;
                for (int x = lo; x < hi; ++x) out[x] += seg[x + q0];
                continue;
            }
            if (si == 1) {
                // x + q0 = ox*S: the first x >= 0 (and x + q0 >= 0) with x + q0 divisible by S, then every S-th.
                int x = q0 >= 0 ? (S - q0 % S) % S : -q0;
                for (int ox = (x + q0) / S; x < W && ox < colEnd; x += S, ++ox) out[x] += seg[ox];
                continue;
            }
            for (int x = 0; x < W; ++x) {
                int qn = x * si + q0;
                if (qn < 0 || qn % S != 0) continue;
                int ox = qn / S;
                if (ox < colEnd) out[x] += seg[ox];
            }
        }
    }
}

// Weight matrix from an (A, B, k, k) array: one body per (a, b), index i = a*B + b, copies k*k values into
// the (A*k*k) x B matrix, dst[(a*kk + t)*B + b] = src[(a*B + b)*kk + t]; flip 1 rotates the kernel by 180
// degrees (t read as kk - 1 - t).
HOST_DEVICE inline void convWeightMatrixElem(int i, float* dst, const float* src, int B, int kk,
                                             int flip) {
    int a = i / B;
    int b = i % B;
    for (int t = 0; t < kk; ++t) dst[(a * kk + t) * B + b] = src[i * kk + (flip ? kk - 1 - t : t)];
}

// Weight gradient back in weight layout, divided by the batch size after the summation: one body per
// (ci, co), index i = ci*Cout + co, g[i*kk + t] = g2[(ci*kk + t)*Cout + co] / n.
HOST_DEVICE inline void convWeightGradElem(int i, float* g, const float* g2, int Cout, int kk, float n) {
    int ci = i / Cout;
    int co = i % Cout;
    for (int t = 0; t < kk; ++t) g[i * kk + t] = g2[(ci * kk + t) * Cout + co] / n;
}

// The weights (C_in, C_out, k, k) in the output-major order (C_out, C_in, k, k) a DNN library reads; index
// i is the destination's element.
HOST_DEVICE inline void convWeightOutputMajorElem(int i, float* dst, const float* w, int cin, int cout, int kk) {
    int tap = i % kk;
    int rest = i / kk;
    int ci = rest % cin;
    int co = rest / cin;
    dst[i] = w[(ci * cout + co) * kk + tap];
}

// A weight gradient in output-major order (C_out, C_in, k, k) into the weight matrix (row ci*k*k + tap,
// column co); index i is the gradient's element.
HOST_DEVICE inline void convGradToWeightMatrixElem(int i, float* g2, const float* dw, int cin, int cout, int kk) {
    int tap = i % kk;
    int rest = i / kk;
    int ci = rest % cin;
    int co = rest / cin;
    g2[(ci * kk + tap) * cout + co] = dw[i];
}
