#pragma once
// What the two bottleneck groups ("BTNK1", "BTNK2") share: the residual branch 1x1 conv -> BN -> act ->
// 3x3 conv -> BN -> act -> 1x1 conv -> BN, created (and so numbered) in that order from the group's values,
// and the inner layers both create after it.
#include "layers/composite/GroupLayer.h"

class ActiveLayer;
class BatchNormLayer;
class ConvLayer;
struct LayerDesc;

// The branch's eight inner layers, before a group takes them.
struct BottleneckBranch {
    ConvLayer* mConv1 = nullptr;      // 1x1, stride, width outputs
    BatchNormLayer* mNorm1 = nullptr;
    ActiveLayer* mAct1 = nullptr;
    ConvLayer* mConv2 = nullptr;      // 3x3, pad 1, width outputs
    BatchNormLayer* mNorm2 = nullptr;
    ActiveLayer* mAct2 = nullptr;
    ConvLayer* mConv3 = nullptr;      // 1x1, outputs
    BatchNormLayer* mNorm3 = nullptr;
};

class BottleneckGroupLayer : public GroupLayer {
public:
    // Takes ownership of the branch and chains its layers in member order, the first eight nodes.
    explicit BottleneckGroupLayer(const BottleneckBranch& branch);

    // The batch norms take gamma, beta and the update values, the activations activeType, the convolutions
    // the update values.
    static BottleneckBranch createBranch(const LayerDesc& group, int width, int stride, int outputs);
    static ConvLayer* createConv(const LayerDesc& group, int kerSize, int pad, int stride, int kerNum);
    static BatchNormLayer* createNorm(const LayerDesc& group);
    static ActiveLayer* createActive(const LayerDesc& group);

    ConvLayer* mConv1 = nullptr;
    BatchNormLayer* mNorm1 = nullptr;
    ActiveLayer* mAct1 = nullptr;
    ConvLayer* mConv2 = nullptr;
    BatchNormLayer* mNorm2 = nullptr;
    ActiveLayer* mAct2 = nullptr;
    ConvLayer* mConv3 = nullptr;
    BatchNormLayer* mNorm3 = nullptr;
};
