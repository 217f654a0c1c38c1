/*
 * Creates a fully connected, a bias and an activation layer from one description and chains them;
 * GroupLayer does the running.
 */
#include "layers/composite/FBAGroupLayer.h"

#include "layers/LayerDesc.h"
#include "layers/LayerFactory.h"
#include "layers/basic/ActiveLayer.h"
#include "layers/basic/BiasLayer.h"
#include "layers/basic/FCLayer.h"

FBAGroupLayer::FBAGroupLayer(FCLayer* fc, BiasLayer* bias, ActiveLayer* act) : mFC(fc), mBiasLayer(bias), mAct(act) {
    buildChain({mFC, mBiasLayer, mAct});
}

VexFatherLayer* FBAGroupLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    // Separate statements: the inner identifiers follow creation order.
    auto* fc = static_cast<FCLayer*>(createInnerLayer(desc, "FC"));
    // static_cast checks nothing at run time, so each keyword must yield exactly the type named
    // beside it.
    auto* bias = static_cast<BiasLayer*>(createInnerLayer(desc, "BIAS"));
    auto* act = static_cast<ActiveLayer*>(createInnerLayer(desc, "ACTIVE"));
    return new FBAGroupLayer(fc, bias, act);
}
