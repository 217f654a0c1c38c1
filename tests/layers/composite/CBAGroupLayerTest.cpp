#include "layers/composite/CBAGroupLayer.h"

#include <gtest/gtest.h>

#include "layers/basic/ActiveLayer.h"
#include "layers/basic/BatchNormLayer.h"
#include "layers/basic/ConvLayer.h"
#include "layers/composite/InnerLayerId.h"
#include "support/LayerRig.h"

namespace {

UpdateParams groupParams() {
    UpdateParams params;
    params.mLearnRate = 0.1f;
    return params;
}

CBAConvParams convParams(const char* type, int kerNum, int kerSize, int pad, int stride) {
    CBAConvParams conv;
    conv.mConvType = type;
    conv.mKerNum = kerNum;
    conv.mKerSize = kerSize;
    conv.mPad = pad;
    conv.mStride = stride;
    return conv;
}

}  // namespace

TEST(CBAGroupLayerTest, InnerLayersAreNumberedInCreationOrder) {
    resetInnerLayerIds();
    CBAGroupLayer first(2, 1, convParams("CONV", 4, 3, 1, 1), 1.f, 0.f, groupParams(), "RELU");
    CBAGroupLayer second(3, 1, convParams("deconv", 2, 3, 1, 2), 1.f, 0.f, groupParams(), "LRELU");
    const VexFatherLayer* inner[] = {first.mConv, first.mNorm, first.mAct, second.mConv, second.mNorm, second.mAct};
    const int kTypes[] = {1, 10, 8, 2, 10, 8};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(inner[i]->mLayerId, 1230000 + i);
        EXPECT_EQ(inner[i]->mLayerType, kTypes[i]);
    }
    EXPECT_EQ(first.mLayerId, 2);
    EXPECT_EQ(first.mLayerType, 21);
    EXPECT_EQ(first.mNorm->mInLayers[0], first.mConv);
    EXPECT_EQ(first.mAct->mInLayers[0], first.mNorm);
    EXPECT_EQ(first.mConv->mOutLayers[0], first.mNorm);
    EXPECT_EQ(first.mConv->mInLayerNum, 0);
    EXPECT_EQ(first.mAct->mOutLayerNum, 0);
    EXPECT_EQ(first.mConv->mLearnRate, 0.1f);
    EXPECT_EQ(first.mNorm->mAlpha, 0.9f);
}

TEST(CBAGroupLayerTest, TheConvolutionDecidesTheShape) {
    LayerRig rig;
    CBAGroupLayer group(2, 1, convParams("CONV", 16, 3, 1, 2), 1.f, 0.f, groupParams(), "RELU");
    rig.attach(&group);
    group.setInputShape(2, 3, 32, 32);
    EXPECT_EQ(group.mOutC, 16);
    EXPECT_EQ(group.mOutH, 16);
    EXPECT_EQ(group.mOutW, 16);
    EXPECT_EQ(group.mNorm->mInC, 16);
    EXPECT_EQ(group.mAct->mInH, 16);
}
