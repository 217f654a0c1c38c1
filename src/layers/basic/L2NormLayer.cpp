/*
 * Normalises channel vectors and hands two results of the forward pass to the backward pass: the
 * output and the norm at every position. computeY stores the norms for the current step; computeD
 * reads them with mOutput of the same step, so neither may be released before backward has run.
 * The input is not needed again.
 */
#include "layers/basic/L2NormLayer.h"

#include "backend/NormRoutines.h"
#include "layers/LayerDesc.h"

L2NormLayer::L2NormLayer(float scale) : mScale(scale) {}

VexFatherLayer* L2NormLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    L2NormLayer* layer = new L2NormLayer(desc.getFloat("Scale"));
    return layer;
}

L2NormLayer::~L2NormLayer() = default;

void L2NormLayer::setInputShape(int n, int c, int h, int w) { setShapes(n, c, h, w, c, h, w); }

// With scale 10, the channel vector (3, 4) has norm 5 and becomes about (6, 8).
void L2NormLayer::computeY(DataBlock* y, DataBlock* x) {
    const int hw = mInH * mInW;
    Tensor& norms = mNorms[mStep];
    allocBlock(norms.mBlock);
    BlockOwner normsWork = newBlockLike(norms.mBlock);
    BlockOwner scratch = newApiBlock(l2NormScratchSize(mInC, hw));
    l2NormForward(y->mData, normsWork->mData, x->mData, mScale, mInN, mInC, hw, scratch->mData);
    // Keeps the norms for computeD, since normsWork is released below.
    copyBlockData(norms.mBlock, normsWork.get());
    scratch.reset();
    normsWork.reset();
}

void L2NormLayer::computeD(DataBlock* dX, DataBlock* dY) {
    const int hw = mInH * mInW;
    BlockOwner y = newBlockLike(mOutput[mStep].mBlock);
    BlockOwner norms = newBlockLike(mNorms[mStep].mBlock);
    BlockOwner scratch = newApiBlock(l2NormScratchSize(mInC, hw));
    l2NormBackward(dX->mData, dY->mData, y->mData, norms->mData, mScale, mInN, mInC, hw, scratch->mData);
    scratch.reset();
    norms.reset();
    y.reset();
}

void L2NormLayer::forward() { forwardDefault(); }

void L2NormLayer::backward() {
    backwardNoWeight();
    ++mUpdateCount;
}

void L2NormLayer::freeForwardBuf() { releaseBlock(mInput[mStep].mBlock); }

void L2NormLayer::freeBackwardBuf() { releaseStepBlocks({mNorms.get(), mOutput, mOutDelta, mInDelta}); }

void L2NormLayer::initLayer() {
    allocStepTensors();
    // No channel axis: all channels at a position share one norm.
    const int shape[3] = {mInN, mInH, mInW};
    mNorms.reset(new Tensor[mMaxSeq]);
    for (int s = 0; s < mMaxSeq; ++s) mNorms[s].init(3, shape, mMainPool, mBackPool);
}
