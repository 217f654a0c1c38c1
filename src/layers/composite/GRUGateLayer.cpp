/*
 * Builds one gate as a chain of groups that have the same output width and differ only in
 * activation.
 */
#include "layers/composite/GRUGateLayer.h"

#include "layers/LayerDesc.h"
#include "layers/LayerFactory.h"
#include "layers/composite/FBAGroupLayer.h"

GRUGateLayer::GRUGateLayer(const std::vector<FBAGroupLayer*>& groups) : mGroups(groups) {
    buildChain(std::vector<VexFatherLayer*>(groups.begin(), groups.end()));
}

GRUGateLayer* GRUGateLayer::create(const LayerDesc& values, int groupNum, int hiddenDim, ActiveType gateActive) {
    LayerDesc group = values;
    group.mInts["outputNum"] = hiddenDim;
    std::vector<FBAGroupLayer*> groups;
    for (int g = 0; g < groupNum; ++g) {
        // With groupNum 3 the groups get tanh, tanh and gateActive; with 1 the single group gets
        // gateActive.
        ActiveType active = g + 1 == groupNum ? gateActive : ActiveType::Tanh;
        group.mInts["activeType"] = static_cast<int>(active);
        groups.push_back(static_cast<FBAGroupLayer*>(createInnerLayer(group, "FBA")));
    }
    return new GRUGateLayer(groups);
}
