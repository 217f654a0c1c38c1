#include "backend/ConvRoutines.h"

#include "backend/ArrayOps.h"
#include "backend/ConvDnnl.h"
#include "backend/Launch.h"
#include "backend/LayoutTransforms.h"
#include "backend/MatMul.h"
#include "backend/kernels/ConvKernels.h"

namespace {

// Small output planes make thin products (a few dozen columns) that run far below the processor's rate, so
// the column matrices of several images stand side by side until a product has about this many columns.
constexpr int kGroupColumns = 512;
// Floats of one grouped column block (the block of input channels shrinks as the group widens).
constexpr long long kGroupBlockFloats = 131072;

// Images whose columns form one matrix.
int imagesPerGroup(const ConvShape& s) {
    int hwOut = s.mHo * s.mWo;
    if (hwOut <= 0 || hwOut >= kGroupColumns) return 1;
    int g = (kGroupColumns + hwOut - 1) / hwOut;
    return g < s.mN ? g : (s.mN > 1 ? s.mN : 1);
}

// Input channels per column block of a group of g images: the caller's block for single images; for groups
// as many as kGroupBlockFloats hold, never more than the caller's block.
int groupChannels(const ConvShape& s, int g) {
    if (g == 1) return s.mBlock;
    long long perChannel = static_cast<long long>(s.mK) * s.mK * s.mHo * s.mWo * g;
    long long channels = kGroupBlockFloats / (perChannel > 0 ? perChannel : 1);
    if (channels < 1) channels = 1;
    return channels < s.mBlock ? static_cast<int>(channels) : s.mBlock;
}

long long groupColumnFloats(const ConvShape& s, int g) {
    return static_cast<long long>(groupChannels(s, g)) * s.mK * s.mK * s.mHo * s.mWo * g;
}

// A group: images [first, first + count) of the batch, columns `width` = count * Ho*Wo wide.
struct ImageGroup {
    int mFirst, mCount;
    int mWidth;
};

// The shape of one column block: the first `channels` input channels of the block starting at c0.
ConvShape blockShape(const ConvShape& s, int c0, int channels) {
    ConvShape part = s;
    part.mC = c0 + channels <= s.mC ? channels : s.mC - c0;
    return part;
}

// Columns of one image (its C planes at image) into the group matrix at column offset col, rows `width` apart.
void buildColumns(float* cols, const float* image, const ConvShape& g, long long width) {
    launchFitted(g.mC * g.mK * g.mK, [=] HOST_DEVICE(int i) {
        convBuildColumnsElem(i, cols, image, g.mH, g.mW, g.mK, g.mP, g.mS, g.mD, g.mSi, g.mE, g.mHo, g.mWo, width);
    });
}

void gatherColumns(float* dx, const float* dcols, const ConvShape& g, long long width) {
    launchFitted(g.mC * g.mH, [=] HOST_DEVICE(int i) {
        convGatherColumnsElem(i, dx, dcols, g.mH, g.mW, g.mK, g.mP, g.mS, g.mD, g.mSi, g.mE, g.mHo, g.mWo, width);
    });
}

// Runs group(gi, slot, col, grp) for each group of images of the batch, side by side on up to `threads`
// threads (slot = the thread's buffers: col, its column block and, for groups, its staging matrix after it).
template <class GroupFn>
void forEachGroup(const ConvShape& s, int threads, float* colData, const GroupFn& group) {
    int g = imagesPerGroup(s);
    int groups = (s.mN + g - 1) / g;
    long long slotFloats = convColumnFloats(s);
    int hwOut = s.mHo * s.mWo;
    forEachImage(groups, threads < groups ? threads : groups, [&](int gi, int slot) {
        int first = gi * g;
        int count = first + g <= s.mN ? g : s.mN - first;
        group(slot, colData + slotFloats * slot, ImageGroup{first, count, count * hwOut});
    });
}

// The staging matrix of a group: Cout x width, after the slot's column block.
float* groupStage(const ConvShape& s, float* col) { return col + groupColumnFloats(s, imagesPerGroup(s)); }

}  // namespace

int convChannelsPerBlock(int cin, int k, int hwOut, int blockFloats) {
    long long perChannel = static_cast<long long>(k) * k * hwOut;
    long long channels = blockFloats / (perChannel > 0 ? perChannel : 1);
    if (channels < 1) channels = 1;
    return channels < cin ? static_cast<int>(channels) : cin;
}

long long convColumnFloats(const ConvShape& s) {
    int g = imagesPerGroup(s);
    long long stage = g > 1 ? static_cast<long long>(s.mCout) * s.mHo * s.mWo * g : 0;
    return groupColumnFloats(s, g) + stage;
}

int convBatchThreads(int n) { return batchImageThreads(n); }

int convOutputChannelBlock(const ConvShape& s) { return convDnnlOutputBlock(s); }

bool convTakesChannelBlock(const ConvShape& s, int b) {
    return b == 1 || (convDnnlOutputBlock(s) != 1 && s.mC % b == 0 && convDnnlServes(s));
}

void convWeightMatrix(float* wm, const float* w, int cin, int cout, int kk) {
    launchFitted(cin * cout, [=] HOST_DEVICE(int i) { convWeightMatrixElem(i, wm, w, cout, kk, 0); });
}

void convCompY(float* y, const float* x, const float* w, float* wm, float* cols, const ConvShape& s, int threads) {
    if (convDnnlServes(s)) {
        convDnnlForward(y, x, w, s);
        return;
    }
    convWeightMatrix(wm, w, s.mC, s.mCout, s.mK * s.mK);
    int kk = s.mK * s.mK, hwOut = s.mHo * s.mWo, hw = s.mH * s.mW, cin = s.mC, cout = s.mCout;
    int g = imagesPerGroup(s);
    int channels = groupChannels(s, g);
    forEachGroup(s, threads, cols, [&](int, float* col, const ImageGroup& grp) {
        // Y (C_out x width) = Wmᵀ (C_out x C_in*k*k) * columns (C_in*k*k x width), summed over the blocks of
        // input channels; a single image's Y is its output, a group's is staged and then split into planes.
        float* yFirst = y + static_cast<long long>(grp.mFirst) * cout * hwOut;
        float* product = g > 1 ? groupStage(s, col) : yFirst;
        for (int c0 = 0; c0 < cin; c0 += channels) {
            ConvShape part = blockShape(s, c0, channels);
            for (int j = 0; j < grp.mCount; ++j)
                buildColumns(col + static_cast<long long>(j) * hwOut,
                             x + (static_cast<long long>(grp.mFirst + j) * cin + c0) * hw, part, grp.mWidth);
            const float* wmBlock = wm + static_cast<long long>(c0) * kk * cout;
            matMulEx(true, false, wmBlock, col, product, cout, part.mC * kk, grp.mWidth, 1.0f, c0 == 0 ? 0.0f : 1.0f);
        }
        if (g == 1) return;
        nchwToCnhw(yFirst, product, cout, grp.mCount, s.mHo, s.mWo);  // C_out x images back to images x C_out
    });
}

namespace {
// dY of a group as one C_out x width matrix (a single image's dY already is one).
const float* groupDelta(const ConvShape& s, const float* dy, float* col, const ImageGroup& grp) {
    const float* dyFirst = dy + static_cast<long long>(grp.mFirst) * s.mCout * s.mHo * s.mWo;
    if (imagesPerGroup(s) == 1) return dyFirst;
    float* stage = groupStage(s, col);
    nchwToCnhw(stage, dyFirst, grp.mCount, s.mCout, s.mHo, s.mWo);
    return stage;
}
}  // namespace

void convCompD(float* dx, const float* dy, const float* w, float* wm, float* cols, const ConvShape& s,
               int threads) {
    if (convDnnlServes(s)) {
        convDnnlBackwardData(dx, dy, w, s);
        return;
    }
    convWeightMatrix(wm, w, s.mC, s.mCout, s.mK * s.mK);
    int kk = s.mK * s.mK, hwOut = s.mHo * s.mWo, hw = s.mH * s.mW, cin = s.mC, cout = s.mCout;
    int channels = groupChannels(s, imagesPerGroup(s));
    forEachGroup(s, threads, cols, [&](int, float* col, const ImageGroup& grp) {
        const float* dyGroup = groupDelta(s, dy, col, grp);
        for (int c0 = 0; c0 < cin; c0 += channels) {
            // dcolumns (C_in*k*k x width) = Wm (C_in*k*k x C_out) * dY (C_out x width).
            ConvShape part = blockShape(s, c0, channels);
            const float* wmBlock = wm + static_cast<long long>(c0) * kk * cout;
            matMul(wmBlock, dyGroup, col, part.mC * kk, cout, grp.mWidth);
            for (int j = 0; j < grp.mCount; ++j)
                gatherColumns(dx + (static_cast<long long>(grp.mFirst + j) * cin + c0) * hw,
                              col + static_cast<long long>(j) * hwOut, part, grp.mWidth);
        }
    });
}

void convWeightGradSum(float* g2, const float* x, const float* dy, float* cols, const ConvShape& s, int threads) {
    int kk = s.mK * s.mK, hwOut = s.mHo * s.mWo, hw = s.mH * s.mW, cin = s.mC, cout = s.mCout;
    int wCount = cin * cout * kk;
    // The library writes the whole sum itself; only the own passes add into cleared partials.
    if (convDnnlServes(s)) {
        convDnnlBackwardWeights(g2, x, dy, s);
        return;
    }
    int slots = threads > 1 ? threads : 1;
    arrayFill(g2, wCount * slots, 0.0f);
    int channels = groupChannels(s, imagesPerGroup(s));
    // G2 += columns (C_in*k*k x width) * dYᵀ (width x C_out).
    forEachGroup(s, threads, cols, [&](int slot, float* col, const ImageGroup& grp) {
        const float* dyGroup = groupDelta(s, dy, col, grp);
        float* g2Slot = g2 + static_cast<long long>(wCount) * slot;
        for (int c0 = 0; c0 < cin; c0 += channels) {
            ConvShape part = blockShape(s, c0, channels);
            for (int j = 0; j < grp.mCount; ++j)
                buildColumns(col + static_cast<long long>(j) * hwOut,
                             x + (static_cast<long long>(grp.mFirst + j) * cin + c0) * hw, part, grp.mWidth);
            matMulEx(false, true, col, dyGroup, g2Slot + static_cast<long long>(c0) * kk * cout, part.mC * kk,
                     grp.mWidth, cout, 1.0f, 1.0f);
        }
    });
    for (int t = 1; t < threads; ++t) arrayAddHost(g2, g2, g2 + static_cast<long long>(wCount) * t, wCount);
}

void convWeightGradMean(float* grad, const float* g2, int cin, int cout, int kk, int n) {
    float batch = static_cast<float>(n);
    launchFitted(cin * cout, [=] HOST_DEVICE(int i) { convWeightGradElem(i, grad, g2, cout, kk, batch); });
}
