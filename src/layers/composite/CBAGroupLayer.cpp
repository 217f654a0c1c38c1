#include "layers/composite/CBAGroupLayer.h"

#include "layers/LayerDesc.h"
#include "layers/basic/ActiveLayer.h"
#include "layers/basic/BatchNormLayer.h"
#include "layers/basic/ConvLayer.h"
#include "layers/composite/InnerLayerId.h"

constexpr int kCbaLayerType = 21;

CBAGroupLayer::CBAGroupLayer(int layerId, int maxSeq, const CBAConvParams& conv, float gamma, float beta,
                             const UpdateParams& params, const std::string& activeType) {
    mLayerType = kCbaLayerType;
    mLayerId = layerId;
    mMaxSeq = maxSeq;
    // Separate statements: the identifiers follow creation order.
    mConv = new ConvLayer(nextInnerLayerId(), maxSeq, conv.mConvType.c_str(), conv.mPad, conv.mStride, conv.mDilate,
                          conv.mStandPad, conv.mKerNum, conv.mKerSize, params.mLambda, params.mAlpha,
                          params.mLearnRate, params.mLrDecay, params.mLrStep);
    mNorm = new BatchNormLayer(nextInnerLayerId(), maxSeq, gamma, beta, params.mLambda, params.mAlpha,
                               params.mLearnRate, params.mLrDecay, params.mLrStep);
    mAct = new ActiveLayer(nextInnerLayerId(), maxSeq, activeType);
    buildChain({mConv, mNorm, mAct});
}

VexFatherLayer* CBAGroupLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    CBAConvParams conv;
    conv.mConvType = desc.getText("conv");
    conv.mKerSize = desc.getInt("kerSize");
    conv.mKerNum = desc.getInt("kerNum");
    conv.mPad = desc.getInt("pad");
    conv.mStride = desc.getInt("stride");
    conv.mDilate = desc.getInt("dilate");
    conv.mStandPad = desc.getInt("standPad");
    CBAGroupLayer* layer = new CBAGroupLayer(desc.mLayerId, desc.mMaxSeq, conv, desc.getFloat("gamma"),
                                             desc.getFloat("beta"), updateParamsFromDesc(desc),
                                             desc.getText("activeType"));
    applyCommonDesc(layer, desc);
    return layer;
}
