#pragma once
// "BTNK1": a bottleneck block with a projection shortcut. The residual branch (1x1 stride S, K outputs ->
// 3x3, K -> 1x1, 4K, each with batch norm, the first two activated) and the shortcut (1x1 stride S, 4K,
// batch norm) both read the group's input; the last activation takes their sum. Output (4K, (H-1)/S + 1,
// (W-1)/S + 1).
#include <vector>

#include "layers/composite/BottleneckGroupLayer.h"

class BTNK1GroupLayer : public BottleneckGroupLayer {
public:
    // Takes ownership. Nodes in member order (which is the creation and numbering order, and the order of
    // update, save, load and the frees); the forward runs the shortcut first, so mAct3 takes mNorm4's output
    // as a copy and adds mNorm3's, while its producer list stays [mNorm3, mNorm4]. The backward runs in
    // reverse member order; the group's input delta is mConv1's plus mConv4's.
    BTNK1GroupLayer(const BottleneckBranch& branch, ConvLayer* conv4, BatchNormLayer* norm4, ActiveLayer* act3);
    // "kerNum" K, "stride" S; creates the eleven inner layers in member order.
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);

    // mConv1 ... mNorm3: the residual branch (BottleneckGroupLayer)
    ConvLayer* mConv4 = nullptr;   // the shortcut's projection
    BatchNormLayer* mNorm4 = nullptr;
    ActiveLayer* mAct3 = nullptr;
};
