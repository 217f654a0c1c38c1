/*
 * Turns channel scores into per-pixel class probabilities and, in the backward pass, into a loss
 * map and an input delta. computeY fills the output, class and probability maps; backward needs
 * that output and the labels from takeTargets, and batchLoss reduces the loss map it leaves. The
 * arithmetic runs on working blocks whose results are then copied into the layer's own tensors.
 */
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

SoftMaxImgLayer::~SoftMaxImgLayer() = default;

void SoftMaxImgLayer::setInputShape(int n, int c, int h, int w) { setShapes(n, c, h, w, c, h, w); }

void SoftMaxImgLayer::initLayer() {
    allocStepTensors();
    const int shape[3] = {mInN, mInH, mInW};
    TensorOwner* tensors[4] = {&mLabelMap, &mClassMap, &mProbMap, &mLossMap};
    // One value per pixel, allocated once here; neither free method releases these maps, so labels
    // and predictions outlast the step's tensors.
    for (TensorOwner* t : tensors) {
        t->reset(new Tensor(3, shape, mMainPool, mBackPool));
        allocBlock((*t)->mBlock);
    }
}

void SoftMaxImgLayer::computeY(DataBlock* y, DataBlock* x) {
    int hw = mInH * mInW;
    int pixels = mInN * hw;
    BlockOwner classes = newApiBlock(pixels);
    BlockOwner probs = newApiBlock(pixels);
    softMaxImgCompY(y->mData, classes->mData, probs->mData, x->mData, mInN, mInC, hw);
    copyBlockData(mClassMap->mBlock, classes.get());
    copyBlockData(mProbMap->mBlock, probs.get());
    classes.reset();
    probs.reset();
}

void SoftMaxImgLayer::forward() { forwardDefault(); }

void SoftMaxImgLayer::backward() {
    Tensor& output = mOutput[mStep];
    Tensor& inDelta = mInDelta[mStep];
    BlockOwner d = newApiBlock(output.mBlock->mCount);
    if (d->mMemType == kMemTypeGpu)
        deviceMemset(d->mData, 0, sizeof(float) * static_cast<long long>(d->mCount));
    else
        memset(d->mData, 0, sizeof(float) * static_cast<size_t>(d->mCount));
    allocBlock(inDelta.mBlock);
    BlockOwner loss = newBlockLike(mLossMap->mBlock);
    BlockOwner labels = newBlockLike(mLabelMap->mBlock);
    BlockOwner y = newBlockLike(output.mBlock);
    softMaxImgCompD(d->mData, loss->mData, labels->mData, y->mData, mInN, mInC, mInH * mInW, mLossType);
    // loss may be a copy or a view of mLossMap: a copy's values would be lost without this line,
    // while for a host view copyFloats finds equal addresses and returns.
    copyBlockData(mLossMap->mBlock, loss.get());
    loss.reset();
    labels.reset();
    y.reset();
    copyBlockData(inDelta.mBlock, d.get());
    d.reset();
    sendDeltaToInputs(&inDelta);
}

// The input can go early because backward works from the output, which therefore stays until
// freeBackwardBuf.
void SoftMaxImgLayer::freeForwardBuf() { releaseBlock(mInput[mStep].mBlock); }

void SoftMaxImgLayer::freeBackwardBuf() {
    releaseStepBlocks({mOutput, mInDelta});
}

void SoftMaxImgLayer::takeTargets(const BatchTargets& targets) {
    DataBlock* block = mLabelMap->mBlock;
    copyFloats(block->mData, block->mMemType, 0, targets.mLabelMaps, kMemTypeCpu, 0, block->mCount);
}

// Meaningful only after backward has filled mLossMap, since allocBlock does not clear it. Two
// images of 4 x 4 pixels give a count of 32.
float SoftMaxImgLayer::batchLoss() const {
    BlockOwner loss = newBlockLike(mLossMap->mBlock);
    int count = mLossMap->mCount;
    BlockOwner scratch = newApiBlock(reduceBlocks(count));
    float sum = vectorSum(loss->mData, count, scratch->mData);
    scratch.reset();
    loss.reset();
    return sum / static_cast<float>(count);
}
