#pragma once
// "FBA": fully connected layer, bias and activation as one layer of the network. The three inner layers
// carry identifiers from nextInnerLayerId and write their own weight records; the group writes none.
#include <string>
#include <vector>

#include "layers/basic/ParamUpdate.h"
#include "layers/composite/GroupLayer.h"

class ActiveLayer;
class BiasLayer;
class FCLayer;
struct LayerDesc;

class FBAGroupLayer : public GroupLayer {
public:
    // Creates FCLayer, BiasLayer and ActiveLayer in that order, each with the next inner identifier; the
    // update values go to the first two.
    FBAGroupLayer(int layerId, int maxSeq, int outputNum, const UpdateParams& params, const std::string& activeType);
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);

    FCLayer* mFC = nullptr;
    BiasLayer* mBiasLayer = nullptr;
    ActiveLayer* mAct = nullptr;
    // mGraph owns and runs mFC, mBiasLayer, mAct in that order; the output is (outputNum, 1, 1).
};
