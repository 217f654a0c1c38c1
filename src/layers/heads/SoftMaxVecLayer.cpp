/*
 * Computes class probabilities sample by sample and, from that output, the batch loss and the
 * score deltas. setLabels must have stored the step's labels and computeY the probabilities before
 * backward runs; batchLoss then reads the sum backward left in mLoss. Blocks are reached through
 * HostView, which maps one for a scope and unmaps it at the end.
 */
#include "layers/heads/SoftMaxVecLayer.h"

#include "backend/DeviceRuntime.h"
#include "base/Fatal.h"
#include "layers/LayerDesc.h"
#include "layers/heads/Softmax.h"

namespace {
// Host access to a block for the length of one scope.
class HostView {
public:
    explicit HostView(const DataBlock* block)
        : mBlock(block), mHost(mapToHost(block->mData, block->mCount)) {}
    // Unmaps through the block's current mData, so the block must not be released or reallocated
    // while a view of it lives.
    ~HostView() { unmapFromHost(mBlock->mData, mBlock->mCount, mHost); }
    HostView(const HostView&) = delete;
    HostView& operator=(const HostView&) = delete;
    float* data() const { return mHost; }

private:
    const DataBlock* mBlock;
    float* mHost;
};
}  // namespace

SoftMaxVecLayer::SoftMaxVecLayer(int lossType) : mLossType(lossType) {}

VexFatherLayer* SoftMaxVecLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    return new SoftMaxVecLayer(desc.getInt("LossType"));
}

SoftMaxVecLayer::~SoftMaxVecLayer() = default;

void SoftMaxVecLayer::setInputShape(int n, int c, int h, int w) { setShapes(n, c, h, w, c, 1, 1); }

void SoftMaxVecLayer::initLayer() {
    allocStepTensors();
    const int shape[1] = {mInN};
    TensorOwner* tensors[3] = {&mLabels, &mPredClass, &mPredProb};
    for (TensorOwner* t : tensors) {
        t->reset(new Tensor(1, shape, mMainPool, mBackPool));
        allocBlock((*t)->mBlock);
    }
}

void SoftMaxVecLayer::setLabels(const int* labels, int count) {
    HostView host(mLabels->mBlock);
    // A longer list is cut to the block's size; a shorter one leaves the later entries at their
    // former values.
    int n = count < mLabels->mBlock->mCount ? count : mLabels->mBlock->mCount;
    for (int i = 0; i < n; ++i) host.data()[i] = static_cast<float>(labels[i]);
}

void SoftMaxVecLayer::takeTargets(const BatchTargets& targets) { setLabels(targets.mLabels, targets.mCount); }

float SoftMaxVecLayer::batchLoss() const { return mLoss / mInN; }  // backward sums over the batch

void SoftMaxVecLayer::computeY(DataBlock* y, DataBlock* x) {
    int c = mInC;
    HostView out(y);
    HostView in(x);
    HostView predClass(mPredClass->mBlock);
    HostView predProb(mPredProb->mBlock);
    for (int i = 0; i < mInN; ++i) {
        float* row = out.data() + i * c;
        // The scores are copied first because softmaxInPlace overwrites its row; x itself stays
        // unchanged.
        for (int j = 0; j < c; ++j) row[j] = in.data()[i * c + j];
        int k = softmaxInPlace(row, c);
        // k counts from 0 while the labels count from 1: class 2 here agrees with label 3.
        predClass.data()[i] = static_cast<float>(k);
        predProb.data()[i] = row[k];
    }
}

void SoftMaxVecLayer::forward() { forwardDefault(); }

void SoftMaxVecLayer::backward() {
    Tensor& inDelta = mInDelta[mStep];
    allocBlock(inDelta.mBlock);
    int c = mInC;
    float sum = 0.0f;
    {
        // The views end with this scope, before sendDeltaToInputs, so the delta is already
        // unmapped when it is handed on.
        HostView y(mOutput[mStep].mBlock);
        HostView labels(mLabels->mBlock);
        HostView delta(inDelta.mBlock);
        for (int i = 0; i < mInN; ++i) {
            int label = static_cast<int>(labels.data()[i]);
            // A label outside 1 ... C would read another sample's probabilities.
            if (label < 1 || label > c) fatalError("SoftMax label %d out of range 1 ... %d\r\n", label, c);
            int t = label - 1;
            const float* row = y.data() + i * c;
            float p = row[t];
            // With probabilities 0.7 and 0.3 and label 1, t is 0: cross-entropy adds -ln 0.7 =
            // 0.357 and the delta row becomes -0.3, 0.3.
            sum += softmaxLoss(mLossType, p, 1.0f);
            for (int j = 0; j < c; ++j) delta.data()[i * c + j] = softmaxLossDelta(mLossType, j, t, p, row[j], 1.0f);
        }
    }
    mLoss = sum;
    sendDeltaToInputs(&inDelta);
}

void SoftMaxVecLayer::freeForwardBuf() { releaseBlock(mInput[mStep].mBlock); }

void SoftMaxVecLayer::freeBackwardBuf() {
    releaseStepBlocks({mOutput, mInDelta});
}
