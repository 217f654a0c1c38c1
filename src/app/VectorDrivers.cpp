#include "app/VectorDrivers.h"

#include <cstdlib>
#include <cstring>

#include "app/TrainingLoop.h"
#include "base/Fatal.h"
#include "config/Network.h"

void gatherRows(float* dst, const float* src, const int* order, int pos, int count, int dim) {
    for (int k = 0; k < count; ++k)
        memcpy(dst + static_cast<long long>(k) * dim, src + static_cast<long long>(order[pos + k]) * dim,
               sizeof(float) * static_cast<size_t>(dim));
}

namespace {

float* hostFloats(long long count) {
    return static_cast<float*>(hostAlloc(sizeof(float) * static_cast<size_t>(count > 0 ? count : 0)));
}

class RegressionEpochs : public EpochTask {
public:
    RegressionEpochs(Network* network, const float* inputs, const float* targets, int inDim, int outDim)
        : mNetwork(network), mInputs(inputs), mTargets(targets), mInDim(inDim), mOutDim(outDim) {}
    void prepare() override {
        mInBuffer = hostFloats(static_cast<long long>(mNetwork->mBatchNum) * mInDim);
        mTargetBuffer = hostFloats(static_cast<long long>(mNetwork->mBatchNum) * mOutDim);
    }
    float runBatch(const int* order, int pos) override {
        gatherRows(mInBuffer, mInputs, order, pos, mNetwork->mBatchNum, mInDim);
        gatherRows(mTargetBuffer, mTargets, order, pos, mNetwork->mBatchNum, mOutDim);
        return trainStep(mNetwork, mInBuffer, rowTargets(mTargetBuffer, mNetwork->mBatchNum));
    }
    void release() override {
        free(mInBuffer);
        free(mTargetBuffer);
        mInBuffer = mTargetBuffer = nullptr;
    }

private:
    Network* mNetwork;
    const float* mInputs;
    const float* mTargets;
    int mInDim, mOutDim;
    float* mInBuffer = nullptr;
    float* mTargetBuffer = nullptr;
};

class ClassifyEpochs : public EpochTask {
public:
    ClassifyEpochs(Network* network, const float* inputs, const int* labels, int inDim)
        : mNetwork(network), mInputs(inputs), mLabels(labels), mInDim(inDim) {}
    void prepare() override {
        mInBuffer = hostFloats(static_cast<long long>(mNetwork->mBatchNum) * mInDim);
        mLabelBuffer = static_cast<int*>(hostAlloc(sizeof(int) * static_cast<size_t>(mNetwork->mBatchNum)));
    }
    float runBatch(const int* order, int pos) override {
        for (int k = 0; k < mNetwork->mBatchNum; ++k) mLabelBuffer[k] = mLabels[order[pos + k]];
        gatherRows(mInBuffer, mInputs, order, pos, mNetwork->mBatchNum, mInDim);
        return trainStep(mNetwork, mInBuffer, labelTargets(mLabelBuffer, mNetwork->mBatchNum));
    }
    void release() override {
        free(mInBuffer);
        free(mLabelBuffer);
        mInBuffer = nullptr;
        mLabelBuffer = nullptr;
    }

private:
    Network* mNetwork;
    const float* mInputs;
    const int* mLabels;
    int mInDim;
    float* mInBuffer = nullptr;
    int* mLabelBuffer = nullptr;
};

}  // namespace

void trainRegression(Network* network, const float* inputs, const float* targets, int n, int inDim, int outDim) {
    RegressionEpochs task(network, inputs, targets, inDim, outDim);
    runEpochLoop(network, NetType::kRegression, n, task);
}

void trainVectorClassify(Network* network, const float* inputs, const int* labels, int n, int inDim) {
    ClassifyEpochs task(network, inputs, labels, inDim);
    runEpochLoop(network, NetType::kVectorClassify, n, task);
}
