/*
 * Checks the bottleneck group whose shortcut has its own convolution: shapes, inner wiring,
 * gradients and weight records. The main branch runs through three convolutions and the shortcut
 * through a fourth, and the last activation joins them. Inner identifiers come from a shared
 * counter, so a test that expects fixed numbers resets it before creating the group.
 */
#include "layers/composite/BTNK1GroupLayer.h"

#include <gtest/gtest.h>

#include "layers/basic/ActiveLayer.h"
#include "layers/basic/BatchNormLayer.h"
#include "layers/basic/ConvLayer.h"
#include "layers/composite/InnerLayerId.h"
#include "support/CompositeRig.h"
#include "support/GradCheck.h"
#include "support/InnerParams.h"

namespace {

// Tanh is smooth, so finite differences meet no kink as they could at zero with Relu.
constexpr int kTanh = static_cast<int>(ActiveType::Tanh);

// The order must match creation order, since the wiring test compares position i with identifier
// 1230000 + i and graph entry i.
std::vector<const VexFatherLayer*> members(const BTNK1GroupLayer& g) {
    return {g.mConv1, g.mNorm1, g.mAct1, g.mConv2, g.mNorm2, g.mAct2,
            g.mConv3, g.mNorm3, g.mConv4, g.mNorm4, g.mAct3};
}

}  // namespace

TEST(BTNK1GroupLayerTest, ShapesFollowKerNumAndStride) {
    struct Case {
        int mStride, mC, mSide, mOutSide;
    };
    // An odd side rounds up with stride 2: the 1 x 1 convolution maps 7 to (7 - 1) / 2 + 1 = 4,
    // and 56 to 28.
    const Case kCases[] = {{2, 256, 56, 28}, {1, 64, 56, 56}, {2, 3, 7, 4}};
    for (const Case& t : kCases) {
        SCOPED_TRACE(t.mC);
        auto owned = createComposite("BTNK1", {{"kerNum", 64}, {"stride", t.mStride}});
        auto& g = *static_cast<BTNK1GroupLayer*>(owned.get());
        g.setInputShape(2, t.mC, t.mSide, t.mSide);
        EXPECT_EQ(g.mOutC, 256);
        EXPECT_EQ(g.mOutH, t.mOutSide);
        EXPECT_EQ(g.mOutW, t.mOutSide);
        EXPECT_EQ(g.mConv1->mOutC, 64);
        EXPECT_EQ(g.mConv2->mOutC, 64);
        EXPECT_EQ(g.mConv2->mOutH, t.mOutSide);
        // The shortcut starts from the group's input, so it sees t.mC channels and not the
        // branch's 64.
        EXPECT_EQ(g.mConv4->mInC, t.mC);
        EXPECT_EQ(g.mNorm4->mInH, t.mOutSide);
        EXPECT_EQ(g.mAct3->mInC, 256);
    }
}

// Eleven inner layers numbered in member order; the last activation sums the branch and the shortcut.
TEST(BTNK1GroupLayerTest, InnerLayersAndWiring) {
    resetInnerLayerIds();
    auto owned = createComposite("BTNK1", {{"kerNum", 4}, {"stride", 2}}, 7);
    auto& g = *static_cast<BTNK1GroupLayer*>(owned.get());
    EXPECT_EQ(g.mLayerId, 7);
    EXPECT_EQ(g.mLayerType, 26);
    ASSERT_EQ(g.mGraph.size(), 11);
    // Type 1 is a convolution, 10 a batch norm and 8 an activation; the shortcut's pair precedes
    // the final 8.
    const int kTypes[] = {1, 10, 8, 1, 10, 8, 1, 10, 1, 10, 8};
    std::vector<const VexFatherLayer*> inner = members(g);
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(inner[i]->mLayerId, 1230000 + i);
        EXPECT_EQ(inner[i]->mLayerType, kTypes[i]);
        EXPECT_EQ(g.mGraph.at(i), inner[i]);
    }
    ASSERT_EQ(g.mAct3->mInLayerNum, 2);
    EXPECT_EQ(g.mAct3->mInLayers[0], g.mNorm3);
    EXPECT_EQ(g.mAct3->mInLayers[1], g.mNorm4);
    // Neither first convolution has an inner producer, because both read the input of the group
    // itself.
    EXPECT_EQ(g.mConv1->mInLayerNum, 0);
    EXPECT_EQ(g.mConv4->mInLayerNum, 0);
    EXPECT_EQ(g.mConv1->stride, 2);
    EXPECT_EQ(g.mConv4->stride, 2);
    EXPECT_EQ(g.mConv2->kerSize, 3);
    EXPECT_EQ(g.mConv2->pad, 1);
    EXPECT_EQ(g.mConv3->mOutC, 16);
    EXPECT_EQ(g.mConv1->mLearnRate, 0.1f);
}

TEST(BTNK1GroupLayerTest, GradientsMatchFiniteDifferences) {
    struct Case {
        int mStride, mC, mH, mW;
    };
    const Case kCases[] = {{2, 3, 5, 4}, {1, 2, 3, 3}};
    for (const Case& t : kCases) {
        SCOPED_TRACE(t.mStride);
        CompositeRig rig("BTNK1", {{"kerNum", 2}, {"stride", t.mStride}, {"activeType", kTanh}}, 2, t.mC, t.mH, t.mW);
        EXPECT_EQ(checkCompositeGradients("BTNK1", rig.mLayer.get(), randomVector(rig.mInCount, 311u), 12), 0);
    }
}

// Eight records (four convolutions, four batch norms) under the inner identifiers, none for the group.
TEST_F(CompositeWeightFileTest, BTNK1RecordsRoundTrip) {
    // Each triple is identifier, type and float count. The gaps at 1230002, 1230005 and 1230010
    // are the activations, which have no record. A batch norm stores four floats per channel, so
    // the 4 * k = 8 output channels need 16 * k = 32.
    const int k = 2, c = 3;
    expectRoundTrip("BTNK1", {{"kerNum", k}, {"stride", 2}}, 2, c, 4, 4,
                    {{1230000, 1, c * k}, {1230001, 10, 4 * k}, {1230003, 1, k * k * 9}, {1230004, 10, 4 * k},
                     {1230006, 1, k * 4 * k}, {1230007, 10, 16 * k}, {1230008, 1, c * 4 * k}, {1230009, 10, 16 * k}});
}
