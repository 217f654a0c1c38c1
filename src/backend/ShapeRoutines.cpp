/*
 * Copies rectangular windows between stacks of planes, and segments between per-sample rows.
 * padPlanes and cropPlanes split their work by plane, since no two planes share output. The flat
 * join and split both run transposeMatrix, with rows and columns exchanged, so one undoes the
 * other's reordering.
 */
#include "backend/ShapeRoutines.h"

#include "backend/Launch.h"
#include "backend/kernels/ShapeKernels.h"

void padPlanes(float* big, int bigH, int bigW, const float* small, int smallH, int smallW, int top, int left,
               int planes) {
    // Every value of big is written, so it needs no clearing. Columns are not clipped as rows are:
    // left must be at least 0 and left + smallW at most bigW.
    launchRows(planes, static_cast<long long>(bigH) * bigW, [=] HOST_DEVICE(int plane) {
        float* b = big + static_cast<long long>(plane) * bigH * bigW;
        const float* s = small + static_cast<long long>(plane) * smallH * smallW;
        for (int y = 0; y < bigH; ++y) {
            float* row = b + static_cast<long long>(y) * bigW;
            // With top 1, smallH 3 and bigH 5, row 0 gives sy = -1 and is zeroed, rows 1 to 3 take
            // small rows 0 to 2, and row 4 is zeroed again.
            int sy = y - top;
            if (sy < 0 || sy >= smallH) {
                for (int x = 0; x < bigW; ++x) windowZeroElem(row, x);
                continue;
            }
            const float* srcRow = s + static_cast<long long>(sy) * smallW;
            for (int x = 0; x < left; ++x) windowZeroElem(row, x);
            float* inner = row + left;
            for (int x = 0; x < smallW; ++x) windowCopyElem(inner, srcRow, x);
            for (int x = left + smallW; x < bigW; ++x) windowZeroElem(row, x);
        }
    });
}

void cropPlanes(float* small, int smallH, int smallW, const float* big, int bigH, int bigW, int top, int left,
                int planes) {
    launchRows(planes, static_cast<long long>(smallH) * smallW, [=] HOST_DEVICE(int plane) {
        // b already points at the window's corner, so rows only advance by bigW; the window must
        // lie wholly inside the plane.
        const float* b = big + static_cast<long long>(plane) * bigH * bigW + static_cast<long long>(top) * bigW + left;
        float* s = small + static_cast<long long>(plane) * smallH * smallW;
        for (int y = 0; y < smallH; ++y) {
            float* row = s + static_cast<long long>(y) * smallW;
            const float* srcRow = b + static_cast<long long>(y) * bigW;
            for (int x = 0; x < smallW; ++x) windowCopyElem(row, srcRow, x);
        }
    });
}

void moveSegments(float* dst, int dstStride, int dstOffset, const float* src, int srcStride, int srcOffset, int count,
                  int n, SegmentMove how) {
    for (int i = 0; i < n; ++i) {
        // With dstStride 10 and dstOffset 4, sample 2 starts at 24. Values outside the segments
        // stay as they are, and Add needs dst filled beforehand.
        float* d = dst + static_cast<long long>(i) * dstStride + dstOffset;
        const float* s = src + static_cast<long long>(i) * srcStride + srcOffset;
        if (how == SegmentMove::Copy) {
            for (int k = 0; k < count; ++k) windowCopyElem(d, s, k);
        } else {
            for (int k = 0; k < count; ++k) segmentAddElem(d, s, k);
        }
    }
}

namespace {
// Square tiles of a transpose: both the rows read and the rows written stay in the first-level cache.
constexpr int kTransposeTile = 16;

// dst[c*rows + r] = src[r*cols + c] for the rows x cols matrix src.
void transposeMatrix(float* dst, const float* src, int rows, int cols) {
    for (int r0 = 0; r0 < rows; r0 += kTransposeTile) {
        // The last tile is cut at the edge: 20 rows give tiles 0 to 15 and 16 to 19.
        const int r1 = r0 + kTransposeTile < rows ? r0 + kTransposeTile : rows;
        for (int c0 = 0; c0 < cols; c0 += kTransposeTile) {
            const int c1 = c0 + kTransposeTile < cols ? c0 + kTransposeTile : cols;
            for (int c = c0; c < c1; ++c) {
                float* dstRow = dst + static_cast<long long>(c) * rows;
                const float* srcCol = src + c;
                for (int r = r0; r < r1; ++r) dstRow[r] = srcCol[static_cast<long long>(r) * cols];
            }
        }
    }
}
}  // namespace

void flatJoinSegments(float* x, int stride, int offset, const float* t, int n, int C, int HW) {
    // t is packed, its samples C * HW apart, while those of x lie stride apart.
    const long long e = static_cast<long long>(C) * HW;
    for (int i = 0; i < n; ++i) transposeMatrix(x + static_cast<long long>(i) * stride + offset, t + i * e, C, HW);
}

void flatSplitSegments(float* dx, const float* dy, int stride, int offset, int n, int C, int HW) {
    for (int i = 0; i < n; ++i) {
        const long long at = static_cast<long long>(i) * stride + offset;
        // dx and dy must not overlap, because the transpose would read values it had already
        // overwritten.
        transposeMatrix(dx + at, dy + at, HW, C);
    }
}
