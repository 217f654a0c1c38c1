#pragma once
// The loss layer of vector regression: passes its input through as the prediction and, in backward, takes
// the loss and the input delta from the targets handed over by takeTargets. Host arithmetic.
#include <vector>

#include "layers/heads/LossHeadLayer.h"

struct LayerDesc;

constexpr int kLostFunRmse = 0;
constexpr int kLostFunMse = 1;
constexpr int kLostFunMae = 2;

class MultiRegressLayer : public LossHeadLayer {
public:
    // lostFun: kLostFunRmse, kLostFunMse or kLostFunMae, as the reader resolves "LostFun".
    MultiRegressLayer(int lostFun, int ifNormIn, int ifNormOut);
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);

    ~MultiRegressLayer() override;
    void computeY(DataBlock* y, DataBlock* x) override;  // Y = X
    void forward() override;
    // Per-sample deltas (no factor 2, no 1/C, not divided by n) and the batch-mean loss in mLoss. Reads the
    // targets, not mOutDelta.
    void backward() override;
    void freeForwardBuf() override;
    void freeBackwardBuf() override;
    void initLayer() override;
    // Input (n, c, h, w), output (c, 1, 1); also creates the step tensors, which initLayer does not.
    void setInputShape(int n, int c, int h, int w) override;

    void takeTargets(const BatchTargets& targets) override;  // mRows: mCount rows of C values
    float batchLoss() const override { return mLoss; }        // already a batch mean

    // count = n * C target values, row-major.
    void setTargets(const float* targets, int count);

    int mIfNormIn = 0;   // configured, read by nothing
    int mIfNormOut = 0;
    TensorOwner mTargets;      // (n, C)
    TensorOwner mPredictions;  // (n, C), copy of the last output
    int mLostFun = kLostFunRmse;
    float mLoss = 0.f;               // batch mean
};
