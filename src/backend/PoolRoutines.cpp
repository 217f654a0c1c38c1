/*
 * Runs average and max pooling forwards and backwards by choosing, for each call, the kernel that
 * fits the window mode and the array layout. The two plain modes work in whole rows, the other two
 * go element by element and pass the mode on to the kernel. Max pooling records positions in
 * rowMap and colMap on the way forward, and the backward call must get the same maps, window and
 * channel block. Strided and global pooling have entry points of their own.
 */
#include "backend/PoolRoutines.h"

#include "backend/ChannelLanes.h"
#include "backend/Launch.h"
#include "backend/kernels/PoolKernels.h"

// kind is used directly as the index, so it must be 0 to 3, and the order of the table is part of
// the contract with callers.
int poolWindowMode(int kind) {
    static const int kModes[] = {kPoolModeAve, kPoolModeAveUs, kPoolModeMax, kPoolModeMaxUs};
    return kModes[kind];
}

void avePoolCompY(float* y, const float* x, int n, int c, int ho, int wo, const PoolWindow& win) {
    PoolWindow g = win;
    if (g.mMode == kPoolModeAve) {
        // The second argument is the number of inputs a row's windows span: wo = 112 with K = 2
        // gives 448. The cast comes first so that the whole product is formed in 64 bits.
        launchRows(n * c * ho, static_cast<long long>(wo) * g.mK * g.mK, [=] HOST_DEVICE(int r) {
            avePoolCompYRowElem(r, y, x, ho, wo, g.mK, g.mRt, g.mRb, g.mCl, g.mCr);
        });
        return;
    }
    // The element count is formed in int, so n * c * ho * wo must stay within its range.
    launchFitted(n * c * ho * wo,
                 [=] HOST_DEVICE(int i) { avePoolCompYElem(i, y, x, ho, wo, g.mK, g.mMode, g.mRt, g.mRb, g.mCl, g.mCr); });
}

void avePoolCompD(float* dx, const float* dy, int n, int c, int h, int w, const PoolWindow& win) {
    PoolWindow g = win;
    if (g.mMode == kPoolModeAve) {
        launchRows(n * c * h, w,
                   [=] HOST_DEVICE(int r) { avePoolCompDRowElem(r, dx, dy, h, w, g.mK, g.mRt, g.mRb, g.mCl, g.mCr); });
        return;
    }
    launchFitted(n * c * h * w,
                 [=] HOST_DEVICE(int i) { avePoolCompDElem(i, dx, dy, h, w, g.mK, g.mMode, g.mRt, g.mRb, g.mCl, g.mCr); });
}

namespace {

// The max pooling of arrays in channel blocks of b lanes, one instance per block size (8, 16).
template <int b>
void maxPoolCompYBlocked(float* y, const float* x, float* rowMap, float* colMap, int n, int c, int ho, int wo,
                         PoolWindow g) {
    // c must be a multiple of b, or the channels past the last full group are left out: c = 32 and
    // b = 8 give 4 groups.
    int G = c / b;
    launchRows(n * G * ho, static_cast<long long>(wo) * g.mK * g.mK * b, [=] HOST_DEVICE(int r) {
        maxPoolCompYBlockedRowElem<b>(r, y, x, rowMap, colMap, ho, wo, g.mK, g.mRt, g.mRb, g.mCl, g.mCr);
    });
}

template <int b>
void maxPoolScatterBlocked(float* dx, const float* dy, const float* rowMap, const float* colMap, int n, int c, int h,
                           int w, PoolWindow g) {
    // The rows launched here follow from the window and its margins through maxPoolScatterRows, as
    // in the plain branch of maxPoolCompD; they are not the h rows of dx.
    int rows = maxPoolScatterRows(h, g.mK, g.mRt, g.mRb);
    int G = c / b;
    launchRows(n * G * rows, static_cast<long long>(w) * b, [=] HOST_DEVICE(int r) {
        maxPoolScatterBlockedRowElem<b>(r, dx, dy, rowMap, colMap, h, w, g.mK, g.mRt, g.mRb, g.mCl, g.mCr);
    });
}

// The tiled 2 x 2 backward (see maxPoolBackwardFillsDelta) over channel blocks of b lanes, b = 1 plain.
template <int b>
void maxPoolTiled2(float* dx, const float* dy, const float* rowMap, const float* colMap, int n, int c, int h, int w) {
    int G = c / b, ph = h / 2, pw = w / 2;
    // One launch row is a row of windows and covers two rows of the input plane, hence w * 2 * b
    // values.
    launchRows(n * G * ph, static_cast<long long>(w) * 2 * b, [=] HOST_DEVICE(int r) {
        maxPoolTiled2RowElem<b>(r, dx, dy, rowMap, colMap, ph, pw);
    });
}

}  // namespace

// True when unpadded 2 x 2 windows cover the plane exactly once: h = w = 6 gives 3 * 3 windows of
// 4 positions, all 36. An odd side would leave a row or column outside every window, and any
// margin would shift the tiling.
bool maxPoolBackwardFillsDelta(int h, int w, const PoolWindow& win) {
    return win.mMode == kPoolModeMax && win.mK == 2 && win.mRt == 0 && win.mRb == 0 && win.mCl == 0 &&
           win.mCr == 0 && h % 2 == 0 && w % 2 == 0 && h > 0 && w > 0;
}

void maxPoolCompY(float* y, const float* x, float* rowMap, float* colMap, int n, int c, int ho, int wo,
                  const PoolWindow& win, int channelBlock) {
    PoolWindow g = win;
    if (g.mMode == kPoolModeMax && channelBlock > 1) {
        withChannelLanes(channelBlock, maxPoolCompYBlocked<8>, maxPoolCompYBlocked<16>, y, x, rowMap, colMap, n, c, ho,
                         wo, g);
        return;
    }
    // Only the kPoolModeMax branches look at channelBlock. The element launch below passes no
    // block size on, so its arrays have to be plain.
    if (g.mMode == kPoolModeMax) {
        launchRows(n * c * ho, static_cast<long long>(wo) * g.mK * g.mK, [=] HOST_DEVICE(int r) {
            maxPoolCompYRowElem(r, y, x, rowMap, colMap, ho, wo, g.mK, g.mRt, g.mRb, g.mCl, g.mCr);
        });
        return;
    }
    launchFitted(n * c * ho * wo, [=] HOST_DEVICE(int i) {
        maxPoolCompYElem(i, y, x, rowMap, colMap, ho, wo, g.mK, g.mMode, g.mRt, g.mRb, g.mCl, g.mCr);
    });
}

void maxPoolCompD(float* dx, const float* dy, const float* rowMap, const float* colMap, int n, int c, int h, int w,
                  const PoolWindow& win, int channelBlock) {
    PoolWindow g = win;
    // This test comes first because the branches below would also accept such a window; it is the
    // special case of kPoolModeMax that maxPoolTiled2 handles.
    if (maxPoolBackwardFillsDelta(h, w, g)) {
        if (channelBlock > 1)
            withChannelLanes(channelBlock, maxPoolTiled2<8>, maxPoolTiled2<16>, dx, dy, rowMap, colMap, n, c, h, w);
        else
            maxPoolTiled2<1>(dx, dy, rowMap, colMap, n, c, h, w);
        return;
    }
    if (g.mMode == kPoolModeMax && channelBlock > 1) {
        withChannelLanes(channelBlock, maxPoolScatterBlocked<8>, maxPoolScatterBlocked<16>, dx, dy, rowMap, colMap, n,
                         c, h, w, g);
        return;
    }
    if (g.mMode == kPoolModeMax) {
        int rows = maxPoolScatterRows(h, g.mK, g.mRt, g.mRb);
        launchRows(n * c * rows, w, [=] HOST_DEVICE(int r) {
            maxPoolScatterRowElem(r, dx, dy, rowMap, colMap, h, w, g.mK, g.mRt, g.mRb, g.mCl, g.mCr);
        });
        return;
    }
    launchFitted(n * c * h * w, [=] HOST_DEVICE(int i) {
        maxPoolCompDElem(i, dx, dy, rowMap, colMap, h, w, g.mK, g.mMode, g.mRt, g.mRb, g.mCl, g.mCr);
    });
}

// With a step S apart from the window size K, the input and output sizes are given separately. The
// launch runs over output rows here and over input rows in maxPoolStridedCompD.
void maxPoolStridedCompY(float* y, const float* x, float* rowMap, float* colMap, int n, int c, int ih, int iw, int ho,
                         int wo, int K, int S, int rt, int cl) {
    launchRows(n * c * ho, static_cast<long long>(wo) * K * K, [=] HOST_DEVICE(int r) {
        maxPoolStridedCompYRowElem(r, y, x, rowMap, colMap, ih, iw, ho, wo, K, S, rt, cl);
    });
}

void maxPoolStridedCompD(float* dx, const float* dy, const float* rowMap, const float* colMap, int n, int c, int ih,
                         int iw, int ho, int wo, int K, int S, int rt, int cl) {
    // This is K / S rounded up: K = 3 and S = 2 give 4 / 2 = 2, K = S = 2 give 3 / 2 = 1. It only
    // enters the work figure of the launch and is not passed to the kernel.
    const int reach = (K + S - 1) / S;  // windows covering one position, per axis
    launchRows(n * c * ih, static_cast<long long>(iw) * reach * reach, [=] HOST_DEVICE(int r) {
        maxPoolStridedCompDRowElem(r, dx, dy, rowMap, colMap, ih, iw, ho, wo, K, S, rt, cl);
    });
}

// Each plane of hw values is one row, so samples and channels need not be told apart; planes is
// their product for a whole batch.
void avePoolGlobalCompY(float* y, const float* x, int planes, int hw) {
    launchRows(planes, hw, [=] HOST_DEVICE(int p) { avePoolGlobalCompYElem(p, y, x, hw); });
}

void avePoolGlobalCompD(float* dx, const float* dy, int planes, int hw) {
    launchRows(planes, hw, [=] HOST_DEVICE(int p) { avePoolGlobalCompDElem(p, dx, dy, hw); });
}
