#pragma once
// The loss layer of the classification tasks: per sample a softmax over C = c scores, the most probable
// class, and in backward the batch loss and the input delta from the labels set by the training step.
// All arithmetic on the host, one sample after another.
#include <vector>

#include "layers/heads/LossHeadLayer.h"

struct LayerDesc;

class SoftMaxVecLayer : public LossHeadLayer {
public:
    explicit SoftMaxVecLayer(int lossType);
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);

    ~SoftMaxVecLayer() override;
    void computeY(DataBlock* y, DataBlock* x) override;
    void forward() override;
    // Loss summed over the batch (not averaged) into mLoss; delta dL/dscore per sample, not divided by n.
    // Reads the labels, not mOutDelta.
    void backward() override;
    void freeForwardBuf() override;
    void freeBackwardBuf() override;
    void initLayer() override;
    void setInputShape(int n, int c, int h, int w) override;  // output (c, 1, 1): n vectors of c scores

    void takeTargets(const BatchTargets& targets) override;  // mLabels: mCount labels
    float batchLoss() const override;                         // mLoss / n

    // count 1-based class labels (count = n), stored as floats.
    void setLabels(const int* labels, int count);

    TensorOwner mLabels;     // n floats, 1 ... C
    TensorOwner mPredClass;  // n floats, 0-based index of the most probable class
    TensorOwner mPredProb;   // n floats, its probability
    float mLoss = 0.f;
    int mLossType = 0;             // 0 softmax cross-entropy, 1 focal loss
};
