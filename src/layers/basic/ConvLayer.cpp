#include "layers/basic/ConvLayer.h"

#include <cblas.h>
#include <omp.h>

#include <cstdio>

#include "backend/ArrayOps.h"
#include "backend/DeviceRuntime.h"
#include "base/Fatal.h"
#include "backend/Launch.h"
#include "backend/MatMul.h"
#include "backend/kernels/ConvKernels.h"
#include "layers/LayerDesc.h"
#include "layers/WeightFile.h"
#include "layers/basic/InitWeightGauss.h"
#include "layers/basic/ParamUpdate.h"
#include "memory/MemType.h"
#include "memory/MemoryPool.h"

int convOutSize(int in, int si, int k, int pad, int stride, int dilate, int extra) {
    int inS = si > 1 ? si * (in - 1) + 1 : in;
    return (2 * pad + inS - (dilate - 1) * (k - 1) - k) / stride + 1 + extra;
}

namespace {

// Column-matrix geometry of one image, for the launch wrappers below.
struct ColShape {
    int mC, mH, mW, mK, mP, mS, mD, mSi, mE, mHo, mWo;
};

void buildColumns(float* cols, const float* image, const ColShape& g) {
    launchFitted(g.mC * g.mK * g.mK, [=](int i) {
        im2ColCompYDKKernel(i, cols, image, g.mH, g.mW, g.mK, g.mP, g.mS, g.mD, g.mSi, g.mE, g.mHo, g.mWo);
    });
}

void gatherColumns(float* dx, const float* dcols, const ColShape& g) {
    launchFitted(g.mC * g.mH, [=](int i) {
        col2ImCompDKernel(i, dx, dcols, g.mH, g.mW, g.mK, g.mP, g.mS, g.mD, g.mSi, g.mE, g.mHo, g.mWo);
    });
}

// Input channels per column block: the column matrix of one image is built and used a few channels at a
// time, so that each block stays in the core's cache between its construction and its product.
int channelsPerBlock(int cin, int k, int hwOut, int blockFloats) {
    long long perChannel = static_cast<long long>(k) * k * hwOut;
    long long channels = blockFloats / (perChannel > 0 ? perChannel : 1);
    if (channels < 1) channels = 1;
    return channels < cin ? static_cast<int>(channels) : cin;
}

// Images processed side by side each call a single-threaded product; OpenBLAS's own threads are parked
// for the region and restored after it.
class BlasThreadsScope {
public:
    BlasThreadsScope() : mSaved(openblas_get_num_threads()) { openblas_set_num_threads(1); }
    ~BlasThreadsScope() { openblas_set_num_threads(mSaved); }

private:
    int mSaved;
};

// Runs block(i, slot, col, c0, partShape) for each block of input channels (c0 the first; the last block may
// be shorter) of each of the n images: side by side on plan.mThreads threads (slot = the thread's buffers,
// single-threaded products) or one image after another in slot 0 with threaded products. col is the thread's
// column buffer of plan.mColCount floats within colData.
template <class Plan, class BlockFn>
void forEachImageBlock(int n, const Plan& plan, float* colData, BlockFn block) {
    auto image = [&](int i, int slot) {
        float* col = colData + plan.mColCount * slot;
        int cin = plan.mShape.mC;
        for (int c0 = 0; c0 < cin; c0 += plan.mBlock) {
            ColShape part = plan.mShape;
            part.mC = c0 + plan.mBlock <= cin ? plan.mBlock : cin - c0;
            block(i, slot, col, c0, part);
        }
    };
    if (plan.mThreads > 1) {
        BlasThreadsScope singleThreadedProducts;
#pragma omp parallel for num_threads(plan.mThreads) schedule(static)
        for (int i = 0; i < n; ++i) image(i, omp_get_thread_num());
    } else {
        for (int i = 0; i < n; ++i) image(i, 0);
    }
}

}  // namespace

// What the three passes share: the column geometry of one image, its channel blocks and the per-thread column
// buffer they are built in.
struct ConvLayer::ColumnPlan {
    ColShape mShape;
    int mKk;          // k*k
    int mHwOut;       // Ho*Wo
    int mBlock;       // input channels per column block
    long long mColCount;  // floats of one thread's column buffer
    int mThreads;
};

ConvLayer::ColumnPlan ConvLayer::columnPlan() const {
    Geometry g = forwardGeometry();
    ColumnPlan plan;
    plan.mShape = ColShape{mInC, mInH, mInW, kerSize, g.mP, g.mS, g.mD, g.mSi, g.mE, mOutH, mOutW};
    plan.mKk = kerSize * kerSize;
    plan.mHwOut = mOutH * mOutW;
    plan.mBlock = channelsPerBlock(mInC, kerSize, plan.mHwOut, mColumnBlockFloats);
    plan.mColCount = static_cast<long long>(plan.mBlock) * plan.mKk * plan.mHwOut;
    plan.mThreads = imageThreads();
    return plan;
}

VexFatherLayer* ConvLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    return new ConvLayer(desc.getEnum<ConvKind>("conv"), desc.getInt("pad"), desc.getInt("stride"),
                         desc.getInt("dilate"), desc.getInt("standPad"), desc.getInt("kerNum"), desc.getInt("kerSize"),
                         updateParamsFromDesc(desc));
}

const char* convKindKeyword(ConvKind kind) { return kind == ConvKind::Deconv ? "DECONV" : "CONV"; }

ConvLayer::ConvLayer(ConvKind kind, int padIn, int strideIn, int dilateIn, int standPadIn, int kerNum, int kerSizeIn,
                     const UpdateParams& params)
    : mKind(kind), kerSize(kerSizeIn), pad(padIn), stride(strideIn), dilate(dilateIn), standPad(standPadIn) {
    mOutC = kerNum;
    applyUpdateParams(this, params);
}

ConvLayer::~ConvLayer() {
    delete mWeight;
    delete mWeightMomentum;
    delete mWeightGrad;
}

ConvLayer::Geometry ConvLayer::forwardGeometry() const {
    if (mKind == ConvKind::Deconv) return Geometry{stride, dilate * (kerSize - 1) - pad, 1, dilate, standPad};
    return Geometry{1, pad, stride, dilate, 0};
}

void ConvLayer::setInputShape(int n, int c, int h, int w) {
    mInN = n;
    mInC = c;
    mInH = h;
    mInW = w;
    const char* kind = convKindKeyword(mKind);
    if (kerSize < 1 || stride < 1)
        fatalError("%s layer %d: kerSize %d and stride %d must be at least 1\r\n", kind, mLayerId, kerSize, stride);
    Geometry g = forwardGeometry();
    mOutH = convOutSize(h, g.mSi, kerSize, g.mP, g.mS, g.mD, g.mE);
    mOutW = convOutSize(w, g.mSi, kerSize, g.mP, g.mS, g.mD, g.mE);
    if (mOutH < 1 || mOutW < 1 || mOutH <= g.mE || mOutW <= g.mE)
        fatalError("%s layer %d: input %d x %d gives no output with kerSize %d, pad %d, stride %d, dilate %d\r\n",
                   kind, mLayerId, h, w, kerSize, pad, stride, dilate);
}

DataBlock* ConvLayer::newTemp(long long count) const {
    if (count > 0x7fffffffLL) fatalError("Can't not alloc memory cache, need size %lld\r\n", count);
    return newApiBlock(static_cast<int>(count));
}

int ConvLayer::imageThreads() const {
    int threads = omp_in_parallel() ? 1 : omp_get_max_threads();
    return threads < mInN ? threads : mInN;
}

DataBlock* ConvLayer::weightMatrix() const {
    DataBlock* w = newBlockLike(mWeight->mBlock);
    DataBlock* wm = newTemp(weightCount());
    float* dst = wm->mData;
    const float* src = w->mData;
    int cout = mOutC;
    int kk = kerSize * kerSize;
    launchFitted(mInC * mOutC, [=](int i) { getMatByKernel4DRowInColOutKernel(i, dst, src, cout, kk, 0); });
    delete w;
    return wm;
}

void ConvLayer::computeY(DataBlock* y, DataBlock* x) { columnPass(true, x->mData, y->mData); }

void ConvLayer::computeD(DataBlock* dX, DataBlock* dY) { columnPass(false, dY->mData, dX->mData); }

void ConvLayer::columnPass(bool forwardPass, const float* in, float* out) {
    ColumnPlan plan = columnPlan();
    DataBlock* wm = weightMatrix();
    DataBlock* cols = newTemp(plan.mColCount * plan.mThreads);
    const float* wmData = wm->mData;
    int kk = plan.mKk, hwOut = plan.mHwOut;
    int cin = mInC, hw = mInH * mInW, cout = mOutC;
    forEachImageBlock(mInN, plan, cols->mData, [&](int i, int, float* col, int c0, const ColShape& part) {
        const float* wmBlock = wmData + static_cast<long long>(c0) * kk * cout;  // the block's rows of Wm
        long long inputAt = (static_cast<long long>(i) * cin + c0) * hw;         // the block's input channels
        long long outputAt = static_cast<long long>(i) * cout * hwOut;           // image i of Y / dY
        if (forwardPass) {
            // Y_i (C_out x Ho*Wo, NCHW) = Wmᵀ (C_out x C_in*k*k) * columns_i (C_in*k*k x Ho*Wo), summed over
            // the blocks of input channels (rows of the column matrix, rows of Wm).
            buildColumns(col, in + inputAt, part);
            matMulEx(true, false, wmBlock, col, out + outputAt, cout, part.mC * kk, hwOut, 1.0f,
                     c0 == 0 ? 0.0f : 1.0f);
        } else {
            // dcolumns_i (C_in*k*k x Ho*Wo) = Wm (C_in*k*k x C_out) * dY_i (C_out x Ho*Wo); every input element
            // then gathers the entries of the positions that read it in the forward pass.
            matMul(wmBlock, in + outputAt, col, part.mC * kk, cout, hwOut);
            gatherColumns(out + inputAt, col, part);
        }
    });
    delete cols;
    delete wm;
}

void ConvLayer::forward() { forwardDefault(); }

void ConvLayer::backward() {
    DataBlock* dY = backwardDefault();
    DataBlock* x = newBlockLike(mInput[mStep].mBlock);
    ColumnPlan plan = columnPlan();
    int kk = plan.mKk;
    int hwOut = plan.mHwOut;
    int wCount = weightCount();
    int threads = plan.mThreads;
    // Each thread sums its images' products into its own G2 (C_in*k*k x C_out); the partial sums are then
    // added in thread order.
    DataBlock* cols = newTemp(plan.mColCount * threads);
    DataBlock* g2 = newTemp(static_cast<long long>(wCount) * threads);
    zeroBlock(g2);
    const float* xData = x->mData;
    const float* dyData = dY->mData;
    float* colData = cols->mData;
    float* g2Data = g2->mData;
    int n = mInN, cin = mInC, hw = mInH * mInW, cout = mOutC;
    // G2 += columns_i (C_in*k*k x Ho*Wo) * dY_iᵀ (Ho*Wo x C_out).
    forEachImageBlock(n, plan, colData, [&](int i, int slot, float* col, int c0, const ColShape& part) {
        const float* dyi = dyData + static_cast<long long>(i) * cout * hwOut;
        float* g2Slot = g2Data + static_cast<long long>(wCount) * slot;
        buildColumns(col, xData + (static_cast<long long>(i) * cin + c0) * hw, part);
        matMulEx(false, true, col, dyi, g2Slot + static_cast<long long>(c0) * kk * cout, part.mC * kk, hwOut, cout,
                 1.0f, 1.0f);
    });
    for (int t = 1; t < threads; ++t) arrayAddHost(g2Data, g2Data, g2Data + static_cast<long long>(wCount) * t, wCount);
    delete cols;
    DataBlock* grad = newTemp(wCount);
    float* gData = grad->mData;
    float batch = static_cast<float>(mInN);
    launchFitted(mInC * mOutC, [=](int i) { formatToInCOutCKMatKernel(i, gData, g2Data, cout, kk, batch); });
    accumulateGrad(mWeightGrad, gData, grad->mMemType);
    delete grad;
    delete g2;
    delete x;
    delete dY;
}

void ConvLayer::updateWeight() {
    updateParamArray(this, mWeight, mWeightMomentum, mWeightGrad, layerLearnRate(this));
    ++mUpdateCount;
}

void ConvLayer::freeForwardBuf() { releaseBlock(mOutput[mStep].mBlock); }

void ConvLayer::freeBackwardBuf() {
    releaseStepBlocks({mInput, mInDelta, mOutDelta});
}

static void initConvWeights(Tensor* weight, int count, int fanIn) {
    DataBlock* block = weight->mBlock;
    float* host = mapToHost(block->mData, count);
    InitWeightGauss(host, count, fanIn);
    unmapFromHost(block->mData, count, host);
}

void ConvLayer::initLayer() {
    allocStepTensors();
    const int shape[4] = {mInC, mOutC, kerSize, kerSize};
    delete mWeight;
    delete mWeightMomentum;
    delete mWeightGrad;
    mWeight = new Tensor(4, shape, mMainPool, mBackPool);
    mWeightMomentum = new Tensor(4, shape, mMainPool, mBackPool);
    mWeightGrad = new Tensor(4, shape, mMainPool, mBackPool);
    allocBlock(mWeight->mBlock);
    allocBlock(mWeightMomentum->mBlock);
    initConvWeights(mWeight, weightCount(), kerSize * kerSize * mInC);
    zeroBlock(mWeightMomentum->mBlock);
}

void ConvLayer::saveWeight(int iteration) { saveWeightRecord(this, iteration, {mWeight->mBlock}); }

void ConvLayer::loadWeight() {
    if (loadWeightRecord(this, {mWeight->mBlock})) return;
    initConvWeights(mWeight, weightCount(), kerSize * mInC * kerSize);
    printf("Conv.%d re Init Weight\r\n", mLayerId);
}

std::vector<Tensor*> ConvLayer::runStateTensors() { return {mWeightMomentum}; }
