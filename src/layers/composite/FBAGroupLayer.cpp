#include "layers/composite/FBAGroupLayer.h"

#include "layers/LayerDesc.h"
#include "layers/basic/ActiveLayer.h"
#include "layers/basic/BiasLayer.h"
#include "layers/basic/FCLayer.h"
#include "layers/composite/InnerLayerId.h"

constexpr int kFbaLayerType = 22;

FBAGroupLayer::FBAGroupLayer(int layerId, int maxSeq, int outputNum, const UpdateParams& params,
                             const std::string& activeType) {
    mLayerType = kFbaLayerType;
    mLayerId = layerId;
    mMaxSeq = maxSeq;
    // Separate statements: the identifiers follow creation order.
    mFC = new FCLayer(nextInnerLayerId(), maxSeq, outputNum, params);
    mBiasLayer = new BiasLayer(nextInnerLayerId(), maxSeq, params);
    mAct = new ActiveLayer(nextInnerLayerId(), maxSeq, activeType);
    buildChain({mFC, mBiasLayer, mAct});
}

VexFatherLayer* FBAGroupLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    FBAGroupLayer* layer = new FBAGroupLayer(desc.mLayerId, desc.mMaxSeq, desc.getInt("outputNum"),
                                             updateParamsFromDesc(desc), desc.getText("activeType"));
    applyCommonDesc(layer, desc);
    return layer;
}
