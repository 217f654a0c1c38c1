/*
 * Creates a convolution, a norm and an activation through the layer factory and links them into a
 * chain that GroupLayer runs; nothing is computed here.
 */
#include "layers/composite/CBAGroupLayer.h"

#include "layers/LayerDesc.h"
#include "layers/LayerFactory.h"
#include "layers/basic/ActiveLayer.h"
#include "layers/basic/BatchNormLayer.h"
#include "layers/basic/ConvLayer.h"

CBAGroupLayer::CBAGroupLayer(ConvLayer* conv, BatchNormLayer* norm, ActiveLayer* act)
    : mConv(conv), mNorm(norm), mAct(act) {
    buildChain({mConv, mNorm, mAct});
    mNorm->fuseActivation(mAct);
}

VexFatherLayer* CBAGroupLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    // Separate statements: the inner identifiers follow creation order.
    const char* convKeyword = convKindKeyword(desc.getEnum<ConvKind>("conv"));
    // The casts are unchecked, so each keyword must create the type it is cast to; both
    // convolution kinds have to derive from ConvLayer.
    auto* conv = static_cast<ConvLayer*>(createInnerLayer(desc, convKeyword));
    auto* norm = static_cast<BatchNormLayer*>(createInnerLayer(desc, "BN"));
    auto* act = static_cast<ActiveLayer*>(createInnerLayer(desc, "ACTIVE"));
    return new CBAGroupLayer(conv, norm, act);
}

CBAGroupLayer* CBAGroupLayer::createInner(const LayerDesc& values, int kerSize, int pad, int stride, int kerNum) {
    // Works on a copy, so the composite's own values stay unchanged for the inner layers it
    // creates next.
    LayerDesc group = values;
    group.mInts["conv"] = static_cast<int>(ConvKind::Conv);
    setPlainConvValues(group, kerSize, pad, stride, kerNum);
    return static_cast<CBAGroupLayer*>(createInnerLayer(group, "CBA"));
}
