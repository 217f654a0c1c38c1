#pragma once
// "BTNK2": a bottleneck block with an identity shortcut. The residual branch (1x1, K/4 outputs -> 3x3, K/4
// -> 1x1, K, each with batch norm, the first two activated) reads the group's input, and the last
// activation takes the branch's output plus the input itself. Input and output (K, H, W).
#include <vector>

#include "layers/composite/BottleneckBranch.h"
#include "layers/composite/GroupLayer.h"

class BTNK2GroupLayer : public GroupLayer {
public:
    // Takes ownership; nodes, forward and update in member order, backward in reverse. mAct3 is an entry
    // before mConv1: it receives its own copy of the group's input (never the producer's memory, which the
    // sum would change) and mNorm3's output is added to it. The group's input delta is mConv1's plus mAct3's
    // (the identity path).
    BTNK2GroupLayer(const BottleneckBranch& branch, ActiveLayer* act3, int kerNum);
    // "kerNum" K; creates the nine inner layers in member order.
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);

    // Fatal, naming the layer, when the input's channels are not kerNum (the sum needs equal shapes) or when
    // kerNum is below 4 (the inner convolutions would have no output channel).
    void setInputShape(int n, int c, int h, int w) override;

    ConvLayer* mConv1 = nullptr;
    BatchNormLayer* mNorm1 = nullptr;
    ActiveLayer* mAct1 = nullptr;
    ConvLayer* mConv2 = nullptr;
    BatchNormLayer* mNorm2 = nullptr;
    ActiveLayer* mAct2 = nullptr;
    ConvLayer* mConv3 = nullptr;
    BatchNormLayer* mNorm3 = nullptr;
    ActiveLayer* mAct3 = nullptr;
    int mKerNum = 0;
};
