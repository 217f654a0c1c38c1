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

BiasLayer::~BiasLayer() {
    delete mBias;
    delete mBiasMomentum;
    delete mBiasGrad;
}

void BiasLayer::setInputShape(int n, int c, int h, int w) { setShapes(n, c, h, w, c, h, w); }

void BiasLayer::computeY(DataBlock* y, DataBlock* x) {
    DataBlock* b = newBlockLike(mBias->mBlock);
    biasCompY(y->mData, x->mData, b->mData, mInN, mInC, mInH, mInW);
    delete b;
}

void BiasLayer::computeD(DataBlock* dX, DataBlock* dY) {
    copyBlockData(dX, dY);
}

void BiasLayer::forward() { forwardDefault(); }

// A temporary of count floats in the API pool.
static DataBlock* apiTemp(MemoryPool* apiPool, int count) {
    DataBlock* block = new DataBlock(count, apiPool, apiPool);
    allocBlock(block);
    return block;
}

void BiasLayer::backward() {
    DataBlock* dY = backwardDefault();
    int blocks = reduceBlocks(mInN * mInH * mInW);
    DataBlock* scratch = apiTemp(mApiPool, mInC * blocks);
    DataBlock* db = apiTemp(mApiPool, mInC);
    nchwChannelSum(db->mData, dY->mData, mInN, mInC, mInH * mInW, scratch->mData, blocks);
    delete dY;
    arrayScale(db->mData, mInC, 1.0f / static_cast<float>(mInN));
    accumulateGrad(mBiasGrad, db->mData, db->mMemType);
    delete db;
    delete scratch;
}

void BiasLayer::updateWeight() {
    updateParamArray(this, mBias, mBiasMomentum, mBiasGrad, layerLearnRate(this));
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
    delete mBias;
    delete mBiasMomentum;
    delete mBiasGrad;
    mBias = new Tensor(1, shape, mMainPool, mBackPool);
    mBiasMomentum = new Tensor(1, shape, mMainPool, mBackPool);
    mBiasGrad = new Tensor(1, shape, mMainPool, mBackPool);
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

void BiasLayer::visitParams(const ParamVisitor& visit) { visit(mBias, mBiasGrad, GradientKind::kBatchMean); }
