/*
 * Runs convolution and deconvolution through one set of column routines, with forwardGeometry
 * turning a deconvolution into a convolution over a spread input. computeY chooses the memory
 * layout of the output and records it in the block; computeD and backward check the layouts again
 * and fall back to plain copies when the routines do not take them. backward obtains the output
 * delta, then forms the weight gradient from it and the kept input. updateWeight applies what
 * backward accumulated. setInputShape must precede initLayer, since the weight's shape includes
 * the input channels.
 */
#include "layers/basic/ConvLayer.h"

#include <climits>
#include <cstdio>

#include "backend/ConvRoutines.h"
#include "backend/DeviceRuntime.h"
#include "base/Fatal.h"
#include "layers/LayerDesc.h"
#include "layers/LayerHelpers.h"
#include "layers/WeightFile.h"
#include "layers/basic/InitWeightGauss.h"
#include "layers/basic/ParamUpdate.h"
#include "memory/MemType.h"
#include "memory/MemoryPool.h"

int convOutSize(int in, int si, int k, int pad, int stride, int dilate, int extra) {
    // In 64 bits: large pads, strides or dilations must not wrap; a size past the int range is held at its
    // edge, where the shape checks refuse it.
    using Wide = long long;
    // Spreading the input by si puts si - 1 gaps between neighbours: 4 values with si = 2 span 7.
    Wide inS = si > 1 ? Wide{si} * (in - 1) + 1 : in;
    // A dilated kernel covers (dilate - 1) * (k - 1) + k positions. For in = 5, si = 1, k = 3, pad
    // = 1, stride = 2, dilate = 1 and extra = 0 this is (2 + 5 - 0 - 3) / 2 + 1 = 3.
    Wide out = (2 * Wide{pad} + inS - Wide{dilate - 1} * (k - 1) - k) / stride + 1 + extra;
    return static_cast<int>(out > INT_MAX ? INT_MAX : out < INT_MIN ? INT_MIN : out);
}

// The column geometry of the current shapes and weights, and its channel blocks.
ConvShape ConvLayer::convShape() const {
    Geometry g = forwardGeometry();
    int block = convChannelsPerBlock(mInC, kerSize, mOutH * mOutW, mColumnBlockFloats);
    ConvShape shape{mInN, mInC, mInH, mInW, mOutC, mOutH, mOutW, kerSize, g.mP, g.mS, g.mD, g.mSi, g.mE, block};
    // Tells the routines when the input delta is not wanted.
    shape.mNoInputDelta = mInputDeltaUnused;
    return shape;
}

VexFatherLayer* ConvLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    return new ConvLayer(desc.getEnum<ConvKind>("conv"), desc.getInt("pad"), desc.getInt("stride"),
                         desc.getInt("dilate"), desc.getInt("standPad"), desc.getInt("kerNum"), desc.getInt("kerSize"),
                         updateParamsFromDesc(desc));
}

// Fills in the shape values that create reads and leaves the rest of desc alone; the "conv" kind
// and the update parameters have to come from elsewhere.
void setPlainConvValues(LayerDesc& desc, int kerSize, int pad, int stride, int kerNum) {
    desc.mInts["kerSize"] = kerSize;
    desc.mInts["pad"] = pad;
    desc.mInts["stride"] = stride;
    desc.mInts["kerNum"] = kerNum;
    desc.mInts["dilate"] = 1;
    desc.mInts["standPad"] = 0;
}

const char* convKindKeyword(ConvKind kind) { return kind == ConvKind::Deconv ? "DECONV" : "CONV"; }

ConvLayer::ConvLayer(ConvKind kind, int padIn, int strideIn, int dilateIn, int standPadIn, int kerNum, int kerSizeIn,
                     const UpdateParams& params)
    : mKind(kind), kerSize(kerSizeIn), pad(padIn), stride(strideIn), dilate(dilateIn), standPad(standPadIn) {
    mOutC = kerNum;
    applyUpdateParams(this, params);
}

ConvLayer::~ConvLayer() = default;

// For a deconvolution the stride becomes the input spread, the column stride is 1 and standPad
// adds rows and columns at the end. With stride 2, kerSize 3, pad 1, dilate 1 and standPad 1, the
// pad becomes 1 * 2 - 1 = 1, and an input of 4 gives (2 + 7 - 0 - 3) / 1 + 1 + 1 = 8.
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
    // Must precede the size computation, which divides by the stride.
    if (kerSize < 1 || stride < 1)
        fatalError("%s layer %d: kerSize %d and stride %d must be at least 1\r\n", kind, mLayerId, kerSize, stride);
    Geometry g = forwardGeometry();
    mOutH = convOutSize(h, g.mSi, kerSize, g.mP, g.mS, g.mD, g.mE);
    mOutW = convOutSize(w, g.mSi, kerSize, g.mP, g.mS, g.mD, g.mE);
    // The comparison with mE refuses a deconvolution whose size would come from standPad alone:
    // the size without it has to be at least 1.
    if (mOutH < 1 || mOutW < 1 || mOutH <= g.mE || mOutW <= g.mE)
        fatalError("%s layer %d: input %d x %d gives no output with kerSize %d, pad %d, stride %d, dilate %d\r\n",
                   kind, mLayerId, h, w, kerSize, pad, stride, dilate);
}

// Takes a 64-bit count because products such as column floats times threads can pass the int
// range, while blocks are counted in int. Callers must therefore widen before they multiply.
BlockOwner ConvLayer::newTemp(long long count) const {
    if (count > 0x7fffffffLL) fatalError("Can't not alloc memory cache, need size %lld\r\n", count);
    return newApiBlock(static_cast<int>(count));
}

// Answers 1, the plain layout, when the column passes cannot take the offered one.
int ConvLayer::inputChannelBlock(int offered) const {
    return convTakesChannelBlock(convShape(), offered) ? offered : 1;
}

namespace {
// A plain copy of an array in channel blocks, for the passes that take only plain arrays (null: the block
// already is plain).
DataBlock* plainCopy(const DataBlock* block, MemoryPool* pool, int n, int c, int hw) {
    // The caller owns a non-null result and must delete it; on null it goes on using the original
    // block.
    if (block->mChannelBlock == 1) return nullptr;
    DataBlock* plain = new DataBlock(block->mCount, pool, pool);
    allocBlock(plain);
    convertBlockLayout(plain, 1, block, n, c, hw);
    return plain;
}
}  // namespace

void ConvLayer::computeY(DataBlock* y, DataBlock* x) {
    ConvShape shape = convShape();
    bool taken = convTakesChannelBlock(shape, x->mChannelBlock);
    DataBlock* plainX = taken ? nullptr : plainCopy(x, mApiPool, mInN, mInC, mInH * mInW);
    // The input layout has to be settled first, since convOutputChannelBlock reads it from the
    // shape. A null plainX means that x is taken as it is or is already plain, and both cases are
    // covered by its own tag.
    shape.mXBlock = plainX != nullptr ? 1 : x->mChannelBlock;
    shape.mYBlock = convOutputChannelBlock(shape);
    y->mChannelBlock = shape.mYBlock;
    columnPass(true, plainX != nullptr ? plainX->mData : x->mData, y->mData, shape);
    delete plainX;
}

void ConvLayer::computeD(DataBlock* dX, DataBlock* dY) {
    ConvShape shape = convShape();
    shape.mXBlock = dX->mChannelBlock;
    shape.mYBlock = dY->mChannelBlock;
    // Both layouts must match what the forward pass would choose now; one mismatch sends both
    // sides to the plain path.
    if (convTakesChannelBlock(shape, shape.mXBlock) && shape.mYBlock == convOutputChannelBlock(shape)) {
        columnPass(false, dY->mData, dX->mData, shape);
        return;
    }
    // Layouts the passes do not take (the passes were switched after the forward pass): plain, converted.
    DataBlock* plainDy = plainCopy(dY, mApiPool, mInN, mOutC, mOutH * mOutW);
    // The result is computed in a plain temporary and then converted, so dX keeps the layout it
    // was tagged with.
    DataBlock plainDx(dX->mCount, mApiPool, mApiPool);
    allocBlock(&plainDx);
    shape.mXBlock = shape.mYBlock = 1;
    columnPass(false, plainDy != nullptr ? plainDy->mData : dY->mData, plainDx.mData, shape);
    convertBlockLayout(dX, dX->mChannelBlock, &plainDx, mInN, mInC, mInH * mInW);
    delete plainDy;
}

void ConvLayer::columnPass(bool forwardPass, const float* in, float* out, const ConvShape& shape) {
    int threads = convBatchThreads(mInN);
    BlockOwner w = newBlockLike(mWeight->mBlock);
    BlockOwner wm = newTemp(weightCount());
    // Every thread gets its own column buffer, so the passes can run side by side without sharing
    // scratch.
    BlockOwner cols = newTemp(convColumnFloats(shape) * threads);
    if (forwardPass)
        convCompY(out, in, w->mData, wm->mData, cols->mData, shape, threads);
    else
        convCompD(out, in, w->mData, wm->mData, cols->mData, shape, threads);
    cols.reset();
    wm.reset();
    w.reset();
}

void ConvLayer::forward() { forwardDefault(); }

void ConvLayer::backward() {
    BlockOwner dY = backwardDeltaIfUsed();
    BlockOwner x = newBlockLike(mInput[mStep].mBlock);
    ConvShape shape = convShape();
    int threads = convBatchThreads(mInN);
    int wCount = weightCount();
    shape.mXBlock = x->mChannelBlock;
    shape.mYBlock = dY->mChannelBlock;
    DataBlock* plainX = nullptr;
    DataBlock* plainDy = nullptr;
    // Input and delta go plain together, even if just one of them has a layout that is not taken,
    // because the gradient routine gets one shape for both.
    if (!convTakesChannelBlock(shape, shape.mXBlock) || shape.mYBlock != convOutputChannelBlock(shape)) {
        plainX = plainCopy(x.get(), mApiPool, mInN, mInC, mInH * mInW);
        plainDy = plainCopy(dY.get(), mApiPool, mInN, mOutC, mOutH * mOutW);
        shape.mXBlock = shape.mYBlock = 1;
    }
    // Sized after the layouts are settled, because the column size is computed from the shape.
    BlockOwner cols = newTemp(convColumnFloats(shape) * threads);
    // One weight-sized sum per thread, merged below into a single batch mean. With 8 input and 16
    // output channels, kerSize 3 and 3 threads, that is 3 * 1152 = 3456 floats; the cast keeps the
    // product from wrapping.
    BlockOwner g2 = newTemp(static_cast<long long>(wCount) * threads);
    convWeightGradSum(g2->mData, plainX != nullptr ? plainX->mData : x->mData,
                      plainDy != nullptr ? plainDy->mData : dY->mData, cols->mData, shape, threads);
    cols.reset();
    delete plainX;
    delete plainDy;
    BlockOwner grad = newTemp(wCount);
    convWeightGradMean(grad->mData, g2->mData, mInC, mOutC, kerSize * kerSize, mInN);
    accumulateGrad(mWeightGrad.get(), grad->mData, grad->mMemType);
    grad.reset();
    g2.reset();
    x.reset();
    dY.reset();
}

void ConvLayer::updateWeight() {
    updateParamArray(this, mWeight.get(), mWeightMomentum.get(), mWeightGrad.get(), layerLearnRate(this));
    ++mUpdateCount;
}

// The input stays allocated, because backward needs it for the weight gradient; freeBackwardBuf
// releases it.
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
    // Input channels come before output channels, and saved records hold the weights in this
    // order.
    const int shape[4] = {mInC, mOutC, kerSize, kerSize};
    mWeight.reset();
    mWeightMomentum.reset();
    mWeightGrad.reset();
    mWeight.reset(new Tensor(4, shape, mMainPool, mBackPool));
    mWeightMomentum.reset(new Tensor(4, shape, mMainPool, mBackPool));
    // No block is allocated for the gradient here; backward fills it through accumulateGrad.
    mWeightGrad.reset(new Tensor(4, shape, mMainPool, mBackPool));
    allocBlock(mWeight->mBlock);
    allocBlock(mWeightMomentum->mBlock);
    // The fan-in is the number of inputs to one output value: kerSize 3 with 8 input channels
    // gives 72. loadWeight uses the same product when it finds no record.
    initConvWeights(mWeight.get(), weightCount(), kerSize * kerSize * mInC);
    zeroBlock(mWeightMomentum->mBlock);
}

void ConvLayer::saveWeight(int iteration) { saveWeightRecord(this, iteration, {mWeight->mBlock}); }

void ConvLayer::loadWeight() {
    if (loadWeightRecord(this, {mWeight->mBlock})) return;
    initConvWeights(mWeight.get(), weightCount(), kerSize * mInC * kerSize);
    printf("Conv.%d re Init Weight\r\n", mLayerId);
}

std::vector<Tensor*> ConvLayer::runStateTensors() { return {mWeightMomentum.get()}; }

// The batch-mean kind matches convWeightGradMean in backward, which is given the batch size.
void ConvLayer::visitParams(const ParamVisitor& visit) { visit(mWeight.get(), mWeightGrad.get(), GradientKind::kBatchMean); }

VexFatherLayer::ParamFloats ConvLayer::paramFloats() {
    // Widening the first factor makes the whole product 64-bit.
    const long long weight = static_cast<long long>(mInC) * mOutC * kerSize * kerSize;
    return {3 * weight, weight};
}
