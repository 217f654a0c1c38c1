#include "layers/heads/SoftMaxImgLayer.h"

#include <cstring>

#include "backend/DeviceRuntime.h"
#include "backend/Reductions.h"
#include "backend/SoftMaxImgRoutines.h"
#include "layers/LayerDesc.h"
#include "memory/MemType.h"
#include "memory/MemoryPool.h"

SoftMaxImgLayer::SoftMaxImgLayer(int lossType) : mLossType(lossType) {}

VexFatherLayer* SoftMaxImgLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    return new SoftMaxImgLayer(desc.getInt("LossType"));
}

SoftMaxImgLayer::~SoftMaxImgLayer() {
    delete mLabelMap;
    delete mClassMap;
    delete mProbMap;
    delete mLossMap;
}

void SoftMaxImgLayer::setInputShape(int n, int c, int h, int w) { setShapes(n, c, h, w, c, h, w); }

void SoftMaxImgLayer::initLayer() {
    allocStepTensors();
    const int shape[3] = {mInN, mInH, mInW};
    Tensor** tensors[4] = {&mLabelMap, &mClassMap, &mProbMap, &mLossMap};
    for (Tensor** t : tensors) {
        delete *t;
        *t = new Tensor(3, shape, mMainPool, mBackPool);
        allocBlock((*t)->mBlock);
    }
}

void SoftMaxImgLayer::computeY(DataBlock* y, DataBlock* x) {
    int hw = mInH * mInW;
    int pixels = mInN * hw;
    DataBlock* classes = newApiBlock(pixels);
    DataBlock* probs = newApiBlock(pixels);
    softMaxImgCompY(y->mData, classes->mData, probs->mData, x->mData, mInN, mInC, hw);
    copyBlockData(mClassMap->mBlock, classes);
    copyBlockData(mProbMap->mBlock, probs);
    delete classes;
    delete probs;
}

void SoftMaxImgLayer::forward() { forwardDefault(); }

void SoftMaxImgLayer::backward() {
    Tensor& output = mOutput[mStep];
    Tensor& inDelta = mInDelta[mStep];
    DataBlock* d = newApiBlock(output.mBlock->mCount);
    if (d->mMemType == kMemTypeGpu)
        deviceMemset(d->mData, 0, sizeof(float) * static_cast<long long>(d->mCount));
    else
        memset(d->mData, 0, sizeof(float) * static_cast<size_t>(d->mCount));
    allocBlock(inDelta.mBlock);
    DataBlock* loss = newBlockLike(mLossMap->mBlock);
    DataBlock* labels = newBlockLike(mLabelMap->mBlock);
    DataBlock* y = newBlockLike(output.mBlock);
    softMaxImgCompD(d->mData, loss->mData, labels->mData, y->mData, mInN, mInC, mInH * mInW, mLossType);
    copyBlockData(mLossMap->mBlock, loss);
    delete loss;
    delete labels;
    delete y;
    copyBlockData(inDelta.mBlock, d);
    delete d;
    sendDeltaToInputs(&inDelta);
}

void SoftMaxImgLayer::freeForwardBuf() { releaseBlock(mInput[mStep].mBlock); }

void SoftMaxImgLayer::freeBackwardBuf() {
    releaseStepBlocks({mOutput, mInDelta});
}

void SoftMaxImgLayer::takeTargets(const BatchTargets& targets) {
    DataBlock* block = mLabelMap->mBlock;
    copyFloats(block->mData, block->mMemType, 0, targets.mLabelMaps, kMemTypeCpu, 0, block->mCount);
}

float SoftMaxImgLayer::batchLoss() const {
    DataBlock* loss = newBlockLike(mLossMap->mBlock);
    int count = mLossMap->mCount;
    DataBlock* scratch = newApiBlock(reduceBlocks(count));
    float sum = vectorSum(loss->mData, count, scratch->mData);
    delete scratch;
    delete loss;
    return sum / static_cast<float>(count);
}
