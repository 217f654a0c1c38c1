/*
 * Multiplies whole channels by a mask of 0s and 1s and keeps that mask from the forward pass of a
 * step to its backward pass. In training, computeY allocates the step's mask block, drawMask fills
 * it, and computeD reads it back, so computeD relies on a training-form computeY at the same
 * mStep. The inference form copies the input and touches no mask.
 */
#include "layers/basic/DropoutLayer.h"

#include <cstdlib>
#include <ctime>

#include "backend/DropoutRoutines.h"
#include "backend/Random.h"
#include "base/Fatal.h"
#include "layers/LayerDesc.h"

DropoutLayer::DropoutLayer(float keepProbIn) : keepProb(keepProbIn) {}

VexFatherLayer* DropoutLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    float keep = desc.getFloat("keepProb");
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // rejected too.
    if (!(keep > 0.0f && keep <= 1.0f))
        fatalError("DROPOUT layer %d: keepProb %g must be greater than 0 and at most 1\n", desc.mLayerId, keep);
    DropoutLayer* layer = new DropoutLayer(keep);
    return layer;
}

DropoutLayer::~DropoutLayer() = default;

void DropoutLayer::setInputShape(int n, int c, int h, int w) { setShapes(n, c, h, w, c, h, w); }

void DropoutLayer::drawMask() {
    DataBlock* maskBlock = mDropMask[mStep].mBlock;
    BlockOwner mask = newBlockLike(maskBlock);
    // The count rises after seeding, so with run seed 1000 the first three passes use 1000, 1001
    // and 1002.
    vornSrand(runSeed() + static_cast<unsigned int>(mPassCount));
    ++mPassCount;
    drawChannelMask(mask->mData, mInC, keepProb);
    copyBlockData(maskBlock, mask.get());
    mask.reset();
}

void DropoutLayer::computeY(DataBlock* y, DataBlock* x) {
    if (mInference) {
        copyBlockData(y, x);  // every channel kept; the training form's scaling keeps the expected value
        return;
    }
    // drawMask copies into this block, so it needs memory first.
    allocBlock(mDropMask[mStep].mBlock);
    drawMask();
    BlockOwner mask = newBlockLike(mDropMask[mStep].mBlock);
    dropoutForward(y->mData, x->mData, mask->mData, keepProb, mInN, mInC, mInH * mInW);
    mask.reset();
}

void DropoutLayer::computeD(DataBlock* dX, DataBlock* dY) {
    BlockOwner mask = newBlockLike(mDropMask[mStep].mBlock);
    dropoutBackward(dX->mData, dY->mData, mask->mData, mInN, mInC, mInH * mInW);
    mask.reset();
}

void DropoutLayer::forward() { forwardDefault(); }

void DropoutLayer::backward() {
    backwardNoWeight();
    ++mUpdateCount;
}

// computeD needs the mask and dY alone, so input and output can both go.
void DropoutLayer::freeForwardBuf() { releaseStepBlocks({mInput, mOutput}); }

void DropoutLayer::freeBackwardBuf() { releaseStepBlocks({mDropMask.get(), mInDelta, mOutDelta}); }

void DropoutLayer::initLayer() {
    allocStepTensors();
    const int shape[1] = {mInC};
    mDropMask.reset(new Tensor[mMaxSeq]);
    for (int s = 0; s < mMaxSeq; ++s) mDropMask[s].init(1, shape, mMainPool, mBackPool);
}

std::vector<int*> DropoutLayer::runStateCounters() { return {&mUpdateCount, &mPassCount}; }
