/*
 * Checks the group that chains a convolution or deconvolution, a batch norm and an activation.
 * Groups are made through the layer factory, as a network would make them. GroupFixture goes on to
 * attach, shape and initialise one and then fills its parameters from fixed seeds, so two fixtures
 * with equal arguments hold equal weights. The weight-file test builds on this and on resetting
 * the inner identifier counter before each group.
 */
#include "layers/composite/CBAGroupLayer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "layers/LayerFactory.h"
#include "layers/basic/ActiveLayer.h"
#include "layers/basic/BatchNormLayer.h"
#include "layers/basic/ConvLayer.h"
#include "layers/composite/InnerLayerId.h"
#include "support/GradCheck.h"
#include "support/LayerDescs.h"
#include "support/LayerRig.h"
#include "support/WeightFileFixture.h"

namespace {

struct ConvParams {
    ConvKind mKind;
    int mKerNum, mKerSize, mPad, mStride;
};

ConvParams convParams(ConvKind kind, int kerNum, int kerSize, int pad, int stride) {
    return ConvParams{kind, kerNum, kerSize, pad, stride};
}

// A group as the factory builds it from a "CBA" element (learnRate 0.1, gamma 1, beta 0).
std::unique_ptr<CBAGroupLayer> makeGroup(const ConvParams& conv, ActiveType active, int id = 2) {
    LayerDesc desc = describeLayer("CBA", id);
    desc.mInts["conv"] = static_cast<int>(conv.mKind);
    desc.mInts["kerNum"] = conv.mKerNum;
    desc.mInts["kerSize"] = conv.mKerSize;
    desc.mInts["pad"] = conv.mPad;
    desc.mInts["stride"] = conv.mStride;
    desc.mInts["activeType"] = static_cast<int>(active);
    // The cast is unchecked and relies on the "CBA" description producing this class.
    return std::unique_ptr<CBAGroupLayer>(static_cast<CBAGroupLayer*>(createLayer(desc, {})));
}

struct GroupFixture {
    GroupFixture(const ConvParams& conv, int n, int c, int h, int w, ActiveType active = ActiveType::Tanh,
                 int id = 2)
        : mOwned(makeGroup(conv, active, id)), mGroup(*mOwned) {
        mRig.attach(&mGroup);
        mGroup.setInputShape(n, c, h, w);
        mGroup.initLayer();
        mInCount = n * c * h * w;
        mOutCount = n * mGroup.mOutC * mGroup.mOutH * mGroup.mOutW;
        // Written after initLayer, so that these values replace whatever initialisation put there.
        // Gamma is drawn from 0.5 to 1.5, which keeps every channel's scale away from zero.
        writeBlock(mGroup.mConv->mWeight->mBlock, randomVector(mGroup.mConv->mWeight->mCount, 101u));
        writeBlock(mGroup.mNorm->mGamma->mBlock, randomVector(mGroup.mOutC, 102u, 0.5f, 1.5f));
        writeBlock(mGroup.mNorm->mBeta->mBlock, randomVector(mGroup.mOutC, 103u));
    }
    // Member order matters: the rig is destroyed after the group attached to it, and mOwned must
    // be set before mGroup binds to the object it points to.
    LayerRig mRig{1 << 20};
    std::unique_ptr<CBAGroupLayer> mOwned;
    CBAGroupLayer& mGroup;
    int mInCount = 0, mOutCount = 0;
};

}  // namespace

TEST(CBAGroupLayerTest, InnerLayersAreNumberedInCreationOrder) {
    resetInnerLayerIds();
    auto firstOwned = makeGroup(convParams(ConvKind::Conv, 4, 3, 1, 1), ActiveType::Relu, 2);
    // The counter runs on across groups: the first takes 1230000 to 1230002 and the second 1230003
    // to 1230005. The deconvolution appears as type 2 instead of 1.
    auto secondOwned = makeGroup(convParams(ConvKind::Deconv, 2, 3, 1, 2), ActiveType::LeakyRelu, 3);
    CBAGroupLayer& first = *firstOwned;
    CBAGroupLayer& second = *secondOwned;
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
    // The chain is open at both ends inside the group: the convolution has no inner producer and
    // the activation no inner consumer.
    EXPECT_EQ(first.mConv->mInLayerNum, 0);
    EXPECT_EQ(first.mAct->mOutLayerNum, 0);
    EXPECT_EQ(first.mConv->mLearnRate, 0.1f);
    EXPECT_EQ(first.mNorm->mAlpha, 0.9f);
}

TEST(CBAGroupLayerTest, TheConvolutionDecidesTheShape) {
    LayerRig rig;
    auto owned = makeGroup(convParams(ConvKind::Conv, 16, 3, 1, 2), ActiveType::Relu);
    CBAGroupLayer& group = *owned;
    rig.attach(&group);
    // With kernel 3, pad 1 and stride 2 the side becomes (32 + 2 - 3) / 2 + 1 = 15 + 1 = 16.
    group.setInputShape(2, 3, 32, 32);
    EXPECT_EQ(group.mOutC, 16);
    EXPECT_EQ(group.mOutH, 16);
    EXPECT_EQ(group.mOutW, 16);
    EXPECT_EQ(group.mNorm->mInC, 16);
    EXPECT_EQ(group.mAct->mInH, 16);
}

using CBAWeightFileTest = WeightFileFixture;

// A convolution record and a batch-norm record under the inner identifiers, nothing under the group's ID;
// a group built in the same order loads them back without a re-initialisation line.
TEST_F(CBAWeightFileTest, RecordsUseInnerIdentifiers) {
    resetInnerLayerIds();
    GroupFixture saved(convParams(ConvKind::Conv, 3, 3, 1, 1), 2, 2, 4, 4);
    // Stops the test if saving fails, since the checks below need the written file.
    ASSERT_NO_FATAL_FAILURE(saveLayerWeights(&saved.mGroup));

    // 2 input channels * 3 kernels * 9 weights give 54 floats, and four per channel for 3 channels
    // give 12.
    expectRecordHeaders({{1230000, 1, 2 * 3 * 9}, {1230001, 10, 4 * 3}});

    // Without a second reset the new group would be numbered from 1230003 and would not match the
    // identifiers in the file.
    resetInnerLayerIds();
    GroupFixture loaded(convParams(ConvKind::Conv, 3, 3, 1, 1), 2, 2, 4, 4);
    // The fixed seeds gave both groups the same weights, so the convolution is zeroed to make the
    // comparison prove that loading restored it.
    writeBlock(loaded.mGroup.mConv->mWeight->mBlock, std::vector<float>(54, 0.f));
    EXPECT_EQ(loadLayerWeights(&loaded.mGroup), "");
    EXPECT_EQ(readBlock(loaded.mGroup.mConv->mWeight->mBlock), readBlock(saved.mGroup.mConv->mWeight->mBlock));
    EXPECT_EQ(readBlock(loaded.mGroup.mNorm->mGamma->mBlock), readBlock(saved.mGroup.mNorm->mGamma->mBlock));
}
