#pragma once
// One gate of the GRU layer: a chain of "FBA" groups (fully connected, bias, activation), the first on the
// gate's input (the step's input values and the state part, inDim + hiddenDim), every one to hiddenDim
// outputs. The inner groups are activated by tanh, the last by the gate's own activation.
#include <vector>

#include "layers/basic/ActiveLayer.h"
#include "layers/composite/GroupLayer.h"

class FBAGroupLayer;
struct LayerDesc;

class GRUGateLayer : public GroupLayer {
public:
    explicit GRUGateLayer(const std::vector<FBAGroupLayer*>& groups);
    // groupNum "FBA" groups from the GRU's update values (each one inner identifier, then three for its layers).
    static GRUGateLayer* create(const LayerDesc& values, int groupNum, int hiddenDim, ActiveType gateActive);

    std::vector<FBAGroupLayer*> mGroups;  // in chain order
};
