/*
 * Adds one learned value to every position of a channel, and learns it from the output delta
 * alone. computeD hands the delta through unchanged, while backward also sums it per channel into
 * mBiasGrad, which updateWeight then applies. Because neither pass needs the activations
 * afterwards, input and output can both be released after the forward. initLayer must come after
 * setInputShape, as the tensors have one float per input channel.
 */
#include "layers/basic/BiasLayer.h"

#include <cstdio>

#include "backend/ArrayOps.h"
#include "backend/BiasRoutines.h"
#include "backend/Reductions.h"
#include "layers/LayerDesc.h"
#include "layers/LayerHelpers.h"
#include "layers/WeightFile.h"

BiasLayer::BiasLayer(const UpdateParams& params) { applyUpdateParams(this, params); }

VexFatherLayer* BiasLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    return new BiasLayer(updateParamsFromDesc(desc));
}

BiasLayer::~BiasLayer() = default;

void BiasLayer::setInputShape(int n, int c, int h, int w) { setShapes(n, c, h, w, c, h, w); }

void BiasLayer::computeY(DataBlock* y, DataBlock* x) {
    BlockOwner b = newBlockLike(mBias->mBlock);
    biasCompY(y->mData, x->mData, b->mData, mInN, mInC, mInH, mInW);
    b.reset();
}

// With y = x + b the derivative with respect to x is 1, so the input delta equals the output
// delta.
void BiasLayer::computeD(DataBlock* dX, DataBlock* dY) {
    copyBlockData(dX, dY);
}

void BiasLayer::forward() { forwardDefault(); }

// A temporary of count floats in the API pool.
static BlockOwner apiTemp(MemoryPool* apiPool, int count) {
    BlockOwner block(new DataBlock(count, apiPool, apiPool));
    allocBlock(block.get());
    return block;
}

void BiasLayer::backward() {
    BlockOwner dY = backwardDefault();
    int blocks = reduceBlocks(mInN * mInH * mInW);
    // Room for the partial sums of the reduction: blocks floats for each channel.
    BlockOwner scratch = apiTemp(mApiPool, mInC * blocks);
    BlockOwner db = apiTemp(mApiPool, mInC);
    nchwChannelSum(db->mData, dY->mData, mInN, mInC, mInH * mInW, scratch->mData, blocks);
    dY.reset();
    // Divides by the batch size but not by the plane size. With n = 2, four positions per plane
    // and every delta 0.5, the sum is 4 and the gradient 2. visitParams declares this as a batch
    // mean.
    arrayScale(db->mData, mInC, 1.0f / static_cast<float>(mInN));
    accumulateGrad(mBiasGrad.get(), db->mData, db->mMemType);
    db.reset();
    scratch.reset();
}

void BiasLayer::updateWeight() {
    updateParamArray(this, mBias.get(), mBiasMomentum.get(), mBiasGrad.get(), layerLearnRate(this));
    ++mUpdateCount;
}

void BiasLayer::freeForwardBuf() {
    releaseStepBlocks({mInput, mOutput});
}

void BiasLayer::freeBackwardBuf() {
    releaseStepBlocks({mInDelta, mOutDelta});
}

void BiasLayer::initLayer() {
    allocStepTensors();
    const int shape[1] = {mInC};
    // Releases the tensors of an earlier call first, so the old and new sets do not take up pool
    // memory together.
    mBias.reset();
    mBiasMomentum.reset();
    mBiasGrad.reset();
    mBias.reset(new Tensor(1, shape, mMainPool, mBackPool));
    mBiasMomentum.reset(new Tensor(1, shape, mMainPool, mBackPool));
    // Gets a shape but no block here, unlike the bias and its momentum.
    mBiasGrad.reset(new Tensor(1, shape, mMainPool, mBackPool));
    allocBlock(mBias->mBlock);
    allocBlock(mBiasMomentum->mBlock);
    zeroBlock(mBias->mBlock);
    zeroBlock(mBiasMomentum->mBlock);
}

void BiasLayer::saveWeight(int iteration) { saveWeightRecord(this, iteration, {mBias->mBlock}); }

void BiasLayer::loadWeight() {
    if (loadWeightRecord(this, {mBias->mBlock})) return;
    zeroBlock(mBias->mBlock);
    std::printf("Bias.%d re Init Weight.\r\n", mLayerId);
}

std::vector<Tensor*> BiasLayer::runStateTensors() { return {mBiasMomentum.get()}; }

void BiasLayer::visitParams(const ParamVisitor& visit) { visit(mBias.get(), mBiasGrad.get(), GradientKind::kBatchMean); }
