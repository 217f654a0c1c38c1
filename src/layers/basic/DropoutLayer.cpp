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
    if (!(keep > 0.0f && keep <= 1.0f))
        fatalError("DROPOUT layer %d: keepProb %g must be greater than 0 and at most 1\n", desc.mLayerId, keep);
    DropoutLayer* layer = new DropoutLayer(keep);
    return layer;
}

DropoutLayer::~DropoutLayer() { delete[] mDropMask; }

void DropoutLayer::setInputShape(int n, int c, int h, int w) { setShapes(n, c, h, w, c, h, w); }

void DropoutLayer::drawMask() {
    DataBlock* maskBlock = mDropMask[mStep].mBlock;
    DataBlock* mask = newBlockLike(maskBlock);
    vornSrand(runSeed() + static_cast<unsigned int>(mPassCount));
    ++mPassCount;
    drawChannelMask(mask->mData, mInC, keepProb);
    copyBlockData(maskBlock, mask);
    delete mask;
}

void DropoutLayer::computeY(DataBlock* y, DataBlock* x) {
    allocBlock(mDropMask[mStep].mBlock);
    drawMask();
    DataBlock* mask = newBlockLike(mDropMask[mStep].mBlock);
    dropoutForward(y->mData, x->mData, mask->mData, keepProb, mInN, mInC, mInH * mInW);
    delete mask;
}

void DropoutLayer::computeD(DataBlock* dX, DataBlock* dY) {
    DataBlock* mask = newBlockLike(mDropMask[mStep].mBlock);
    dropoutBackward(dX->mData, dY->mData, mask->mData, mInN, mInC, mInH * mInW);
    delete mask;
}

void DropoutLayer::forward() { forwardDefault(); }

void DropoutLayer::backward() {
    backwardNoWeight();
    ++mUpdateCount;
}

void DropoutLayer::freeForwardBuf() { releaseStepBlocks({mInput, mOutput}); }

void DropoutLayer::freeBackwardBuf() { releaseStepBlocks({mDropMask, mInDelta, mOutDelta}); }

void DropoutLayer::initLayer() {
    allocStepTensors();
    const int shape[1] = {mInC};
    delete[] mDropMask;
    mDropMask = new Tensor[mMaxSeq];
    for (int s = 0; s < mMaxSeq; ++s) mDropMask[s].init(1, shape, mMainPool, mBackPool);
}
