#pragma once
// The loss layer of semantic segmentation: per pixel a softmax over the C channels, the most probable
// class and its probability; in backward the per-pixel loss and the input delta from the label maps that
// takeTargets copied into mLabelMap.
#include <vector>

#include "layers/heads/LossHeadLayer.h"

struct LayerDesc;

class SoftMaxImgLayer : public LossHeadLayer {
public:
    explicit SoftMaxImgLayer(int lossType);
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);

    ~SoftMaxImgLayer() override;
    void computeY(DataBlock* y, DataBlock* x) override;
    void forward() override;
    // Loss map and dX from the label maps and Y; does not read mOutDelta. The cross-entropy delta is
    // scaled by 1/(h*w), the focal delta is not; neither is divided by n.
    void backward() override;
    void freeForwardBuf() override;
    void freeBackwardBuf() override;
    void initLayer() override;
    void setInputShape(int n, int c, int h, int w) override;  // output (c, h, w)

    // mLabelMaps: n label maps of the layer's h x w class indices, copied into mLabelMap.
    void takeTargets(const BatchTargets& targets) override;
    // The iteration's loss: the sum of mLossMap over all n*h*w pixels divided by n*h*w.
    float batchLoss() const override;

    TensorOwner mLabelMap;  // (n, h, w) class index of every pixel, 0 ... C-1, as float
    TensorOwner mClassMap;  // (n, h, w) most probable class
    TensorOwner mProbMap;   // (n, h, w) its probability
    TensorOwner mLossMap;   // (n, h, w) loss of every pixel
    int mLossType = 0;            // 0 cross-entropy, 1 focal loss
};
