#include "backend/ConvRoutines.h"

#include "backend/ArrayOps.h"
#include "backend/Launch.h"
#include "backend/MatMul.h"
#include "backend/kernels/ConvKernels.h"

namespace {

// The shape of one column block: the first `channels` input channels of the block.
ConvShape blockShape(const ConvShape& s, int c0) {
    ConvShape part = s;
    part.mC = c0 + s.mBlock <= s.mC ? s.mBlock : s.mC - c0;
    return part;
}

void buildColumns(float* cols, const float* image, const ConvShape& g) {
    launchFitted(g.mC * g.mK * g.mK, [=](int i) {
        convBuildColumnsElem(i, cols, image, g.mH, g.mW, g.mK, g.mP, g.mS, g.mD, g.mSi, g.mE, g.mHo, g.mWo);
    });
}

void gatherColumns(float* dx, const float* dcols, const ConvShape& g) {
    launchFitted(g.mC * g.mH, [=](int i) {
        convGatherColumnsElem(i, dx, dcols, g.mH, g.mW, g.mK, g.mP, g.mS, g.mD, g.mSi, g.mE, g.mHo, g.mWo);
    });
}

// Runs block(i, slot, col, c0, part) for each block of input channels (c0 the first; the last block may be
// shorter) of each image; col is the slot's column buffer.
template <class BlockFn>
void forEachImageBlock(const ConvShape& s, int threads, float* colData, const BlockFn& block) {
    long long colCount = convColumnFloats(s);
    forEachImage(s.mN, threads, [&](int i, int slot) {
        float* col = colData + colCount * slot;
        for (int c0 = 0; c0 < s.mC; c0 += s.mBlock) block(i, slot, col, c0, blockShape(s, c0));
    });
}

}  // namespace

int convChannelsPerBlock(int cin, int k, int hwOut, int blockFloats) {
    long long perChannel = static_cast<long long>(k) * k * hwOut;
    long long channels = blockFloats / (perChannel > 0 ? perChannel : 1);
    if (channels < 1) channels = 1;
    return channels < cin ? static_cast<int>(channels) : cin;
}

long long convColumnFloats(const ConvShape& s) {
    return static_cast<long long>(s.mBlock) * s.mK * s.mK * s.mHo * s.mWo;
}

int convBatchThreads(int n) { return batchImageThreads(n); }

void convWeightMatrix(float* wm, const float* w, int cin, int cout, int kk) {
    launchFitted(cin * cout, [=](int i) { convWeightMatrixElem(i, wm, w, cout, kk, 0); });
}

void convCompY(float* y, const float* x, const float* wm, float* cols, const ConvShape& s, int threads) {
    int kk = s.mK * s.mK, hwOut = s.mHo * s.mWo, hw = s.mH * s.mW, cin = s.mC, cout = s.mCout;
    forEachImageBlock(s, threads, cols, [&](int i, int, float* col, int c0, const ConvShape& part) {
        // Y_i (C_out x Ho*Wo) = Wmᵀ (C_out x C_in*k*k) * columns_i (C_in*k*k x Ho*Wo), summed over the blocks
        // of input channels (rows of the column matrix, rows of Wm).
        const float* wmBlock = wm + static_cast<long long>(c0) * kk * cout;
        buildColumns(col, x + (static_cast<long long>(i) * cin + c0) * hw, part);
        matMulEx(true, false, wmBlock, col, y + static_cast<long long>(i) * cout * hwOut, cout, part.mC * kk, hwOut,
                 1.0f, c0 == 0 ? 0.0f : 1.0f);
    });
}

void convCompD(float* dx, const float* dy, const float* wm, float* cols, const ConvShape& s, int threads) {
    int kk = s.mK * s.mK, hwOut = s.mHo * s.mWo, hw = s.mH * s.mW, cin = s.mC, cout = s.mCout;
    forEachImageBlock(s, threads, cols, [&](int i, int, float* col, int c0, const ConvShape& part) {
        // dcolumns_i (C_in*k*k x Ho*Wo) = Wm (C_in*k*k x C_out) * dY_i (C_out x Ho*Wo).
        const float* wmBlock = wm + static_cast<long long>(c0) * kk * cout;
        matMul(wmBlock, dy + static_cast<long long>(i) * cout * hwOut, col, part.mC * kk, cout, hwOut);
        gatherColumns(dx + (static_cast<long long>(i) * cin + c0) * hw, col, part);
    });
}

void convWeightGradSum(float* g2, const float* x, const float* dy, float* cols, const ConvShape& s, int threads) {
    int kk = s.mK * s.mK, hwOut = s.mHo * s.mWo, hw = s.mH * s.mW, cin = s.mC, cout = s.mCout;
    int wCount = cin * cout * kk;
    int slots = threads > 1 ? threads : 1;
    for (long long j = 0; j < static_cast<long long>(wCount) * slots; ++j) g2[j] = 0.0f;
    // G2 += columns_i (C_in*k*k x Ho*Wo) * dY_iᵀ (Ho*Wo x C_out).
    forEachImageBlock(s, threads, cols, [&](int i, int slot, float* col, int c0, const ConvShape& part) {
        const float* dyi = dy + static_cast<long long>(i) * cout * hwOut;
        float* g2Slot = g2 + static_cast<long long>(wCount) * slot;
        buildColumns(col, x + (static_cast<long long>(i) * cin + c0) * hw, part);
        matMulEx(false, true, col, dyi, g2Slot + static_cast<long long>(c0) * kk * cout, part.mC * kk, hwOut, cout,
                 1.0f, 1.0f);
    });
    for (int t = 1; t < threads; ++t) arrayAddHost(g2, g2, g2 + static_cast<long long>(wCount) * t, wCount);
}

void convWeightGradMean(float* grad, const float* g2, int cin, int cout, int kk, int n) {
    float batch = static_cast<float>(n);
    launchFitted(cin * cout, [=](int i) { convWeightGradElem(i, grad, g2, cout, kk, batch); });
}
