/*
 * Ends a regression network: forward passes the input through and keeps a copy of the output, and
 * backward compares that copy with the targets on the host to get the loss and the input delta.
 * setInputShape and then initLayer must have run before targets are handed over, and the targets
 * must be in place before backward.
 */
#include "layers/heads/MultiRegressLayer.h"

#include <cmath>
#include <cstring>

#include "backend/DeviceRuntime.h"
#include "layers/LayerDesc.h"

MultiRegressLayer::MultiRegressLayer(int lostFun, int ifNormIn, int ifNormOut)
    : mIfNormIn(ifNormIn), mIfNormOut(ifNormOut), mLostFun(lostFun) {}

VexFatherLayer* MultiRegressLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    // IfNormIn and IfNormOut are kept for the record only; a description without them reads 0.
    auto flag = [&desc](const char* name) {
        auto it = desc.mInts.find(name);
        return it != desc.mInts.end() ? it->second : 0;
    };
    return new MultiRegressLayer(desc.getInt("LostFun"), flag("IfNormIn"), flag("IfNormOut"));
}

MultiRegressLayer::~MultiRegressLayer() = default;

void MultiRegressLayer::setInputShape(int n, int c, int h, int w) {
    // The targets, the kept predictions and the loops in backward work on n rows of c values,
    // which covers the whole input when h and w are 1.
    setShapes(n, c, h, w, c, 1, 1);
    allocStepTensors();
}

void MultiRegressLayer::initLayer() {
    const int shape[2] = {mInN, mInC};
    // The old tensors are let go before new ones are made, so a repeated call does not hold both
    // sets at once.
    mTargets.reset();
    mPredictions.reset();
    mTargets.reset(new Tensor(2, shape, mMainPool, mBackPool));
    mPredictions.reset(new Tensor(2, shape, mMainPool, mBackPool));
    allocBlock(mTargets->mBlock);
    allocBlock(mPredictions->mBlock);
}

void MultiRegressLayer::setTargets(const float* targets, int count) {
    DataBlock* block = mTargets->mBlock;
    // The copy is cut to the block's size. With n = 4 and c = 3 the block takes 12 values; a count
    // of 9 leaves the last row as it was.
    copyFloats(block->mData, block->mMemType, 0, targets, 1, 0, count < block->mCount ? count : block->mCount);
}

void MultiRegressLayer::takeTargets(const BatchTargets& targets) { setTargets(targets.mRows, targets.mCount * mOutC); }

void MultiRegressLayer::computeY(DataBlock* y, DataBlock* x) {
    copyBlockData(y, x);  // y is a working copy of the step output: same count
}

void MultiRegressLayer::forward() {
    forwardDefault();
    // backward reads this copy, so freeForwardBuf may release the step's output before then.
    copyBlockData(mPredictions->mBlock, mOutput[mStep].mBlock);
}

void MultiRegressLayer::backward() {
    Tensor& inDelta = mInDelta[mStep];
    allocBlock(inDelta.mBlock);
    const int n = mInN;
    const int c = mInC;
    const DataBlock* predBlock = mPredictions->mBlock;
    const DataBlock* targetBlock = mTargets->mBlock;
    float* pred = mapToHost(predBlock->mData, predBlock->mCount);
    float* target = mapToHost(targetBlock->mData, targetBlock->mCount);
    float* delta = mapToHost(inDelta.mBlock->mData, inDelta.mBlock->mCount);
    float loss = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float* p = pred + i * c;
        const float* t = target + i * c;
        float* d = delta + i * c;
        float sample = 0.0f;
        // For p = (3, 1) and t = (1, 1) this branch gives the loss (4 + 0) / 2 = 2 and the delta
        // (2, 0).
        if (mLostFun == kLostFunMse) {
            float sum = 0.0f;
            for (int k = 0; k < c; ++k) sum += (p[k] - t[k]) * (p[k] - t[k]);
            for (int j = 0; j < c; ++j) d[j] = p[j] - t[j];
            sample = sum / static_cast<float>(c);
        } else if (mLostFun == kLostFunMae) {
            float sum = 0.0f;
            for (int k = 0; k < c; ++k) sum += std::fabs(p[k] - t[k]);
            // Equal values count as p above t, so p = (3, 1) and t = (1, 1) give the delta (1, 1)
            // and the loss 2 / 2 = 1.
            for (int j = 0; j < c; ++j) d[j] = t[j] > p[j] ? -1.0f : 1.0f;
            sample = sum / static_cast<float>(c);
        } else {
            // Any other mLostFun value lands here as well. The same p and t give r = sqrt(2),
            // about 1.414, and the delta (2 / 1.414, 0), about (1.414, 0).
            float sum = 0.0f;
            for (int k = 0; k < c; ++k) sum += (p[k] - t[k]) * (p[k] - t[k]);
            float r = static_cast<float>(std::sqrt(static_cast<double>(sum / static_cast<float>(c))));
            // A sample predicted exactly has no error to follow: its delta is 0 rather than 0 / 0.
            for (int j = 0; j < c; ++j) d[j] = r > 0.0f ? (p[j] - t[j]) / r : 0.0f;
            sample = r;
        }
        // Dividing while summing makes the result a batch mean: sample losses 2, 0, 0 and 2 add up
        // to 1.
        loss += sample / static_cast<float>(n);
    }
    // The delta is unmapped before sendDeltaToInputs hands its block to the producers.
    unmapFromHost(inDelta.mBlock->mData, inDelta.mBlock->mCount, delta);
    unmapFromHost(targetBlock->mData, targetBlock->mCount, target);
    unmapFromHost(predBlock->mData, predBlock->mCount, pred);
    mLoss = loss;
    sendDeltaToInputs(&inDelta);
}

void MultiRegressLayer::freeForwardBuf() {
    // mTargets and mPredictions are not released here, because backward still needs them.
    releaseStepBlocks({mInput, mOutput});
}

void MultiRegressLayer::freeBackwardBuf() { releaseBlock(mInDelta[mStep].mBlock); }
