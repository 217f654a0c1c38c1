/*
 * Multiplies the flattened input by one weight matrix and learns that matrix from batch-mean
 * gradients. Forward and delta passes use the same stored weight, transposed for Y and plain for
 * dX. Each backward call adds its gradient to mWeightGrad, and updateWeight applies the sum
 * together with the momentum. A null data pointer in the gradient block marks that nothing has
 * been accumulated yet.
 */
#include "layers/basic/FCLayer.h"

#include <cstdio>

#include "backend/DeviceRuntime.h"
#include "backend/MatMul.h"
#include "layers/LayerDesc.h"
#include "layers/LayerHelpers.h"
#include "layers/WeightFile.h"
#include "layers/basic/InitWeightGauss.h"

FCLayer::FCLayer(int outputs, const UpdateParams& params) : outputNum(outputs) { applyUpdateParams(this, params); }

VexFatherLayer* FCLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    return new FCLayer(desc.getInt("outputNum"), updateParamsFromDesc(desc));
}

FCLayer::~FCLayer() = default;

void FCLayer::setInputShape(int n, int c, int h, int w) {
    // Each sample becomes one row: 16 channels of 7 x 7 give inputNum 784.
    inputNum = c * h * w;
    setShapes(n, inputNum, 1, 1, outputNum, 1, 1);
}

void FCLayer::computeY(DataBlock* y, DataBlock* x) {
    BlockOwner w = newBlockLike(mWeight->mBlock);
    // The final 0 is the factor on the old contents of y, so they do not enter the result.
    matMulEx(false, true, x->mData, w->mData, y->mData, mInN, inputNum, outputNum, 1.0f, 0.0f);
    w.reset();
}

void FCLayer::computeD(DataBlock* dX, DataBlock* dY) {
    BlockOwner w = newBlockLike(mWeight->mBlock);
    matMulEx(false, false, dY->mData, w->mData, dX->mData, mInN, outputNum, inputNum, 1.0f, 0.0f);
    w.reset();
}

void FCLayer::forward() { forwardDefault(); }

void FCLayer::backward() {
    BlockOwner dY = backwardDeltaIfUsed();
    BlockOwner x = newBlockLike(mInput[mStep].mBlock);
    // The batch-mean gradient goes straight into mWeightGrad: beta 1 adds onto what earlier steps left.
    DataBlock* stored = mWeightGrad->mBlock;
    // The first step after an update finds no data, allocates the block and uses factor 0, so its
    // unset contents are not read. Later steps use 1: gradients 0.2 and then 0.3 leave 0.5.
    bool accumulate = stored->mData != nullptr;
    if (!accumulate) allocBlock(stored);
    BlockOwner g = newBlockLike(stored);
    matMulEx(true, false, dY->mData, x->mData, g->mData, outputNum, mInN, inputNum, 1.0f / static_cast<float>(mInN),
             accumulate ? 1.0f : 0.0f);
    // Brings the sum back into the stored block where g is a separate working copy.
    copyBlockData(stored, g.get());
    g.reset();
    x.reset();
    dY.reset();
}

void FCLayer::updateWeight() {
    updateParamArray(this, mWeight.get(), mWeightMomentum.get(), mWeightGrad.get(), layerLearnRate(this));
    ++mUpdateCount;
}

void FCLayer::freeForwardBuf() { releaseBlock(mOutput[mStep].mBlock); }

void FCLayer::freeBackwardBuf() {
    releaseStepBlocks({mInput, mInDelta, mOutDelta});
}

static void initWeights(DataBlock* block, int fanIn) {
    // InitWeightGauss writes through a host pointer, so the block is mapped for the fill and then
    // unmapped with the same count.
    float* host = mapToHost(block->mData, block->mCount);
    InitWeightGauss(host, block->mCount, fanIn);
    unmapFromHost(block->mData, block->mCount, host);
}

void FCLayer::initLayer() {
    allocStepTensors();
    const int shape[2] = {outputNum, inputNum};
    // Old tensors are dropped before new ones are created, so a repeated call does not hold both
    // sets.
    mWeight.reset();
    mWeightMomentum.reset();
    mWeightGrad.reset();
    mWeight.reset(new Tensor(2, shape, mMainPool, mBackPool));
    mWeightMomentum.reset(new Tensor(2, shape, mMainPool, mBackPool));
    mWeightGrad.reset(new Tensor(2, shape, mMainPool, mBackPool));
    // Only weight and momentum get memory here; the gradient block stays empty, which backward
    // takes as the start of a new sum.
    allocBlock(mWeight->mBlock);
    allocBlock(mWeightMomentum->mBlock);
    initWeights(mWeight->mBlock, inputNum);
    zeroBlock(mWeightMomentum->mBlock);
}

void FCLayer::saveWeight(int iteration) { saveWeightRecord(this, iteration, {mWeight->mBlock}); }

void FCLayer::loadWeight() {
    if (loadWeightRecord(this, {mWeight->mBlock})) return;
    initWeights(mWeight->mBlock, inputNum);
    std::printf("FC.%d re Init Weight\r\n", mLayerId);
}

std::vector<Tensor*> FCLayer::runStateTensors() { return {mWeightMomentum.get()}; }

void FCLayer::visitParams(const ParamVisitor& visit) { visit(mWeight.get(), mWeightGrad.get(), GradientKind::kBatchMean); }

VexFatherLayer::ParamFloats FCLayer::paramFloats() {
    // Widened before multiplying: 50000 x 50000 is 2500000000, more than a 32-bit int holds.
    const long long weight = static_cast<long long>(outputNum) * inputNum;
    return {3 * weight, weight};
}
