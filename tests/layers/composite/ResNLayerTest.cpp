/*
 * Checks a residual stage: a down group that halves the height and width, followed by resNum
 * residual units that keep the shape. The down group and the units are created with the stage, but
 * the groups inside the units only when setInputShape runs, so identifiers are handed out in two
 * rounds. The expected numbers in the identifier and weight file tests follow from that order.
 */
#include "layers/composite/ResNLayer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "layers/basic/ActiveLayer.h"
#include "layers/basic/ConvLayer.h"
#include "layers/composite/CBAGroupLayer.h"
#include "layers/composite/IdentityLayer.h"
#include "layers/composite/InnerLayerId.h"
#include "layers/composite/ResUnitLayer.h"
#include "support/CompositeRig.h"
#include "support/GradCheck.h"
#include "support/InnerParams.h"

namespace {

constexpr int kTanh = static_cast<int>(ActiveType::Tanh);

}  // namespace

TEST(ResNLayerTest, HalvesTheSizeAndSetsTheChannels) {
    struct Case {
        int mC, mSide, mOutSide;
    };
    // An odd side rounds up: 13 becomes 7, not 6.
    const Case kCases[] = {{32, 416, 208}, {3, 13, 7}};
    for (const Case& t : kCases) {
        SCOPED_TRACE(t.mSide);
        auto owned = createComposite("RESN", {{"kerNum", 64}, {"resNum", 2}});
        auto& stage = *static_cast<ResNLayer*>(owned.get());
        stage.setInputShape(1, t.mC, t.mSide, t.mSide);
        EXPECT_EQ(stage.mOutC, 64);
        EXPECT_EQ(stage.mOutH, t.mOutSide);
        EXPECT_EQ(stage.mOutW, t.mOutSide);
        ASSERT_EQ(stage.mUnits.size(), 2u);
        for (const ResUnitLayer* unit : stage.mUnits) {
            // Inside a unit the first group halves the channels, 64 to 32, and the second restores
            // them so that the unit's input can be added.
            EXPECT_EQ(unit->mGroup1->mOutC, 32);
            EXPECT_EQ(unit->mGroup2->mOutC, 64);
            EXPECT_EQ(unit->mInH, t.mOutSide);
        }
    }
}

// At construction: the down group and its three layers, then one identifier per unit; the units' groups
// take theirs when the shapes are passed, unit by unit.
TEST(ResNLayerTest, IdentifiersFollowCreationOrder) {
    resetInnerLayerIds();
    auto owned = createComposite("RESN", {{"kerNum", 4}, {"resNum", 2}}, 3);
    auto& stage = *static_cast<ResNLayer*>(owned.get());
    EXPECT_EQ(stage.mLayerId, 3);
    EXPECT_EQ(stage.mLayerType, 24);
    EXPECT_EQ(stage.mDownGroup->mLayerId, 1230000);
    EXPECT_EQ(stage.mDownGroup->mConv->mLayerId, 1230001);
    EXPECT_EQ(stage.mDownGroup->mConv->stride, 2);
    EXPECT_EQ(stage.mUnits[0]->mLayerId, 1230004);
    EXPECT_EQ(stage.mUnits[1]->mLayerId, 1230005);
    EXPECT_EQ(stage.mUnits[0]->mLayerType, 23);
    // Each group takes four identifiers, so the four groups start at 1230006, 1230010, 1230014 and
    // 1230018; the last activation is 1230018 + 3 = 1230021.
    stage.setInputShape(1, 3, 8, 8);
    EXPECT_EQ(stage.mUnits[0]->mGroup1->mLayerId, 1230006);
    EXPECT_EQ(stage.mUnits[0]->mGroup2->mLayerId, 1230010);
    EXPECT_EQ(stage.mUnits[1]->mGroup1->mLayerId, 1230014);
    EXPECT_EQ(stage.mUnits[1]->mGroup2->mAct->mLayerId, 1230021);
}

TEST(ResNLayerTest, RejectsANegativeUnitCount) {
    // The count is rejected during construction, so creating the layer must itself be inside the
    // death statement.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            createComposite("RESN", {{"resNum", -1}}, 6);
        },
        testing::ExitedWithCode(1), "RESN layer 6: resNum -1 must not be negative");
}

TEST(ResNLayerTest, GradientsMatchThroughTwoUnits) {
    CompositeRig rig("RESN", {{"kerNum", 4}, {"resNum", 2}, {"activeType", kTanh}}, 2, 2, 5, 4);
    EXPECT_EQ(checkCompositeGradients("RESN", rig.mLayer.get(), randomVector(rig.mInCount, 341u), 8), 0);
}

// resNum 3: the down group's two records, then four per unit, in chain order.
TEST_F(CompositeWeightFileTest, RESNRecordsRoundTrip) {
    const int k = 4, h = k / 2;
    // Two input channels, 4 kernels of 3 x 3: 72 convolution weights. Batch norm stores four
    // values per channel, here 16.
    std::vector<RecordHeader> headers = {{1230001, 1, 2 * k * 9}, {1230002, 10, 4 * k}};
    for (int u = 0; u < 3; ++u) {
        // Unit 0's first group is 1230007 and its convolution 1230008. A unit's two groups use
        // eight identifiers, so unit 2 starts at 1230024; first + 4 is the convolution of the
        // second group.
        int first = 1230008 + 8 * u;  // after 4 down-group and 3 unit identifiers: unit u, group 1, conv
        headers.push_back({first, 1, k * h});
        headers.push_back({first + 1, 10, 4 * h});
        headers.push_back({first + 4, 1, h * k * 9});
        headers.push_back({first + 5, 10, 4 * k});
    }
    expectRoundTrip("RESN", {{"kerNum", k}, {"resNum", 3}}, 2, 2, 4, 4, headers);
}
