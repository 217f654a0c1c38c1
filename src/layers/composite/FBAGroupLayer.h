#pragma once
// "FBA": fully connected layer, bias and activation as one layer of the network. The three inner layers
// carry identifiers from nextInnerLayerId and write their own weight records; the group writes none.
#include <vector>

#include "layers/composite/GroupLayer.h"

class ActiveLayer;
class BiasLayer;
class FCLayer;
struct LayerDesc;

class FBAGroupLayer : public GroupLayer {
public:
    // Takes ownership of the three inner layers and chains them in that order.
    FBAGroupLayer(FCLayer* fc, BiasLayer* bias, ActiveLayer* act);
    // Creates the inner "FC", "BIAS" and "ACTIVE" layers in that order from the group's values; the update
    // values go to the first two.
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);

    FCLayer* mFC = nullptr;
    BiasLayer* mBiasLayer = nullptr;
    ActiveLayer* mAct = nullptr;
    // mGraph owns and runs mFC, mBiasLayer, mAct in that order; the output is (outputNum, 1, 1).
};
