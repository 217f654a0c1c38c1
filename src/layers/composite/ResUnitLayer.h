#pragma once
// "RESU": one residual unit. Its input x (c channels) passes through a 1x1 "CBA" group of c/2 channels and a
// 3x3 "CBA" group back to c channels; the output is that result F(x) plus x. The groups are created by
// setInputShape, when c is known.
#include <vector>

#include "layers/LayerDesc.h"
#include "layers/composite/GroupLayer.h"

class CBAGroupLayer;
class IdentityLayer;

class ResUnitLayer : public GroupLayer {
public:
    // Keeps the unit's values (gamma, beta, update values, activeType) for the groups.
    explicit ResUnitLayer(const LayerDesc& values);
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);

    // Creates mGroup1 and then mGroup2 (each one identifier for itself, then three for its inner layers) and
    // the sum node. Nodes mGroup1 -> mGroup2 -> mSum; mSum is an entry before mGroup1, so it holds its own copy
    // of x to which mGroup2's output is added: F(x) + x is formed in mSum's block, and mGroup2's activation
    // keeps its own output for its backward. The unit's input delta is mGroup1's plus the identity path's.
    // Fatal, naming the layer, for fewer than 2 channels (the 1x1 group would have none).
    void setInputShape(int n, int c, int h, int w) override;
    // updateWeight: mGroup2, then mGroup1; saveWeight, loadWeight: mGroup1, then mGroup2.

    CBAGroupLayer* mGroup1 = nullptr;   // 1x1, pad 0, c/2 outputs
    CBAGroupLayer* mGroup2 = nullptr;   // 3x3, pad 1, c outputs
    IdentityLayer* mSum = nullptr;      // F(x) + x
    LayerDesc mValues;
};
