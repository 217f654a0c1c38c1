#include <gtest/gtest.h>

#include "layers/basic/ActiveLayer.h"
#include "layers/basic/BiasLayer.h"
#include "layers/basic/FCLayer.h"
#include "layers/composite/FBAGroupLayer.h"
#include "layers/composite/InnerLayerId.h"
#include "support/LayerRig.h"
#include "support/WeightFileFixture.h"

namespace {

UpdateParams groupParams() {
    UpdateParams params;
    params.mLearnRate = 0.1f;
    return params;
}

struct GroupCase {
    int mN, mC, mH, mW, mOut;
    const char* mActive;
    int mMainType;
};

const GroupCase kGroupCase = {1, 4, 1, 1, 3, "TANH", 1};

struct GroupFixture {
    explicit GroupFixture(const GroupCase& t, int id = 2)
        : mRig(1 << 20, 1, t.mMainType, t.mMainType), mGroup(id, 1, t.mOut, groupParams(), t.mActive) {
        mRig.attach(&mGroup);
        mGroup.setInputShape(t.mN, t.mC, t.mH, t.mW);
        mGroup.initLayer();
        mK = t.mC * t.mH * t.mW;
        writeBlock(mGroup.mFC->mWeight->mBlock, randomVector(t.mOut * mK, 61u));
        writeBlock(mGroup.mBiasLayer->mBias->mBlock, randomVector(t.mOut, 62u));
    }
    LayerRig mRig;
    FBAGroupLayer mGroup;
    int mK = 0;
};

TEST(FBAGroupLayerTest, InnerLayersAreNumberedInCreationOrder) {
    resetInnerLayerIds();
    FBAGroupLayer first(2, 1, 10, groupParams(), "RELU");
    FBAGroupLayer second(3, 1, 4, groupParams(), "TANH");
    const VexFatherLayer* inner[] = {first.mFC, first.mBiasLayer, first.mAct,
                                     second.mFC, second.mBiasLayer, second.mAct};
    const int kTypes[] = {12, 3, 8, 12, 3, 8};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(inner[i]->mLayerId, 1230000 + i);
        EXPECT_EQ(inner[i]->mLayerType, kTypes[i]);
    }
    EXPECT_EQ(first.mLayerId, 2);
    EXPECT_EQ(second.mLayerId, 3);
    EXPECT_EQ(first.mLayerType, 22);
    EXPECT_EQ(second.mAct->mActiveType, 3);
    // The private chain: FC -> bias -> activation, with no link leaving it.
    EXPECT_EQ(first.mFC->mInLayerNum, 0);
    EXPECT_EQ(first.mBiasLayer->mInLayers[0], first.mFC);
    EXPECT_EQ(first.mAct->mInLayers[0], first.mBiasLayer);
    EXPECT_EQ(first.mFC->mOutLayers[0], first.mBiasLayer);
    EXPECT_EQ(first.mAct->mOutLayerNum, 0);
    EXPECT_EQ(first.mFC->mAlpha, 0.9f);
    EXPECT_EQ(first.mBiasLayer->mLearnRate, 0.1f);
}

TEST(FBAGroupLayerTest, OutputShapeIsTheFullyConnectedOutput) {
    LayerRig rig;
    FBAGroupLayer group(2, 1, 10, groupParams(), "RELU");
    rig.attach(&group);
    group.setInputShape(2, 3, 4, 5);
    EXPECT_EQ(group.mInC, 3);
    EXPECT_EQ(group.mInH, 4);
    EXPECT_EQ(group.mOutC, 10);
    EXPECT_EQ(group.mOutH, 1);
    EXPECT_EQ(group.mOutW, 1);
    EXPECT_EQ(group.mBiasLayer->mInC, 10);
    EXPECT_EQ(group.mAct->mInC, 10);
}

using FBAWeightFileTest = WeightFileFixture;

// The records carry the inner identifiers: a group built after other inner layers misses the file, and
// both its weighted layers re-initialise. (Round trip and record layout: the layer contract table.)
TEST_F(FBAWeightFileTest, InnerIdentifiersFollowCreationOrder) {
    resetInnerLayerIds();
    const GroupCase& t = kGroupCase;
    GroupFixture saved(t);
    ASSERT_NO_FATAL_FAILURE(saveLayerWeights(&saved.mGroup));
    LayerRig rig;  // outlives the group, whose blocks go back to its pools
    FBAGroupLayer shifted(2, 1, t.mOut, groupParams(), t.mActive);
    rig.attach(&shifted);
    shifted.setInputShape(t.mN, t.mC, t.mH, t.mW);
    shifted.initLayer();
    EXPECT_EQ(loadLayerWeights(&shifted), "FC.1230003 re Init Weight\r\nBias.1230004 re Init Weight.\r\n");
}

}  // namespace
