#pragma once
// What the two bottleneck groups share: the inner convolutions they build from the group's values, and the
// residual branch 1x1 conv -> BN -> act -> 3x3 conv -> BN -> act -> 1x1 conv -> BN, created (and so
// numbered) in that order.
class ActiveLayer;
class BatchNormLayer;
class ConvLayer;
class VexFatherLayer;
struct LayerDesc;

// An inner "CONV" of the group's update values: square kernel kerSize, pad, stride, kerNum outputs,
// dilation 1 and no extra output rows.
ConvLayer* createInnerConv(const LayerDesc& group, int kerSize, int pad, int stride, int kerNum);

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

// The batch norms take gamma, beta and the update values, the activations activeType.
BottleneckBranch createBottleneckBranch(const LayerDesc& group, int width, int stride, int outputs);
BatchNormLayer* createInnerNorm(const LayerDesc& group);
ActiveLayer* createInnerActive(const LayerDesc& group);
