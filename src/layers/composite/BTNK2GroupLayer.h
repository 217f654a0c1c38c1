#pragma once
// "BTNK2": a bottleneck block with an identity shortcut. The residual branch (1x1, K/4 outputs -> 3x3, K/4
// -> 1x1, K, each with batch norm, the first two activated) reads the group's input, and the last
// activation takes the branch's output plus the input itself. Input and output (K, H, W).
#include <vector>

#include "layers/composite/BottleneckGroupLayer.h"

class BTNK2GroupLayer : public BottleneckGroupLayer {
public:
    // Takes ownership; nodes, forward, update and the frees in member order, backward in reverse. mAct3 is
    // an entry before mConv1: it receives its own copy of the group's input (never the producer's memory,
    // which the sum would change) and mNorm3's output is added to it. The group's input delta is mConv1's
    // plus mAct3's (the identity path).
    BTNK2GroupLayer(const BottleneckBranch& branch, ActiveLayer* act3, int kerNum);
    // "kerNum" K; creates the nine inner layers in member order.
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);

    // Fatal, naming the layer, when the input's channels are not kerNum (the sum needs equal shapes) or when
    // kerNum is below 4 (the inner convolutions would have no output channel).
    void setInputShape(int n, int c, int h, int w) override;

    // mConv1 ... mNorm3: the residual branch (BottleneckGroupLayer)
    ActiveLayer* mAct3 = nullptr;
    int mKerNum = 0;
};
