#include "layers/composite/ResUnitLayer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "layers/basic/ActiveLayer.h"
#include "layers/basic/BatchNormLayer.h"
#include "layers/basic/ConvLayer.h"
#include "layers/composite/CBAGroupLayer.h"
#include "layers/composite/InnerLayerId.h"
#include "support/CompositeRig.h"
#include "support/GradCheck.h"
#include "support/InnerParams.h"

namespace {

constexpr int kTanh = static_cast<int>(ActiveType::Tanh);

}  // namespace

// The groups exist once the channel count is known; each takes one identifier, then three for its layers.
TEST(ResUnitLayerTest, GroupsAreCreatedWithTheShape) {
    resetInnerLayerIds();
    auto owned = createComposite("RESU", {}, 9);
    auto& unit = *static_cast<ResUnitLayer*>(owned.get());
    EXPECT_EQ(unit.mGroup1, nullptr);
    EXPECT_EQ(unit.mLayerType, 23);
    unit.setInputShape(2, 6, 5, 4);
    ASSERT_NE(unit.mGroup1, nullptr);
    EXPECT_EQ(unit.mLayerId, 9);
    EXPECT_EQ(unit.mGroup1->mLayerId, 1230000);
    EXPECT_EQ(unit.mGroup1->mConv->mLayerId, 1230001);
    EXPECT_EQ(unit.mGroup1->mAct->mLayerId, 1230003);
    EXPECT_EQ(unit.mGroup2->mLayerId, 1230004);
    EXPECT_EQ(unit.mGroup2->mConv->mLayerId, 1230005);
    EXPECT_EQ(unit.mGroup1->mOutC, 3);
    EXPECT_EQ(unit.mGroup1->mConv->kerSize, 1);
    EXPECT_EQ(unit.mGroup2->mConv->kerSize, 3);
    EXPECT_EQ(unit.mGroup2->mConv->pad, 1);
    EXPECT_EQ(unit.mOutC, 6);
    EXPECT_EQ(unit.mOutH, 5);
    EXPECT_EQ(unit.mOutW, 4);
}

// The unit's output is formed in a block of its own, so the second group's activation keeps its own output
// for its backward (and the gradient check through the unit holds).
TEST(ResUnitLayerTest, GradientsMatchAndTheActivationKeepsItsOutput) {
    CompositeRig rig("RESU", {{"activeType", kTanh}}, 2, 4, 3, 3);
    auto& unit = rig.as<ResUnitLayer>();
    std::vector<float> x = randomVector(rig.mInCount, 331u);
    std::vector<float> y = runFreshLayerForward(&unit, x);
    std::vector<float> act = layerOutput(unit.mGroup2->mAct);
    for (size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(act[i] + x[i], y[i], 1e-6f) << i;
    EXPECT_EQ(checkCompositeGradients("RESU", &unit, x, 12), 0);
}

// Groups that output zero (gamma and beta 0, ReLU): the unit passes its input and its output delta through.
TEST(ResUnitLayerTest, SilentGroupsPassInputAndDeltaThrough) {
    CompositeRig rig("RESU", {{"activeType", static_cast<int>(ActiveType::Relu)}}, 2, 4, 3, 3);
    auto& unit = rig.as<ResUnitLayer>();
    writeBlock(unit.mGroup2->mNorm->mGamma->mBlock, std::vector<float>(4, 0.f));
    writeBlock(unit.mGroup2->mNorm->mBeta->mBlock, std::vector<float>(4, 0.f));
    std::vector<float> x = randomVector(rig.mInCount, 332u);
    std::vector<float> dy = randomVector(rig.mOutCount, 333u);
    EXPECT_EQ(runLayerForward(&unit, x), x);
    EXPECT_EQ(runLayerBackward(&unit, dy), dy);
    expectStepTensorsEmpty({&unit, unit.mGroup1, unit.mGroup2, unit.mGroup2->mAct, unit.mGroup1->mConv});
}

TEST(ResUnitLayerTest, RejectsASingleChannel) {
    auto owned = createComposite("RESU", {}, 4);
    EXPECT_EXIT(
        {
            dup2(2, 1);
            owned->setInputShape(1, 1, 4, 4);
        },
        testing::ExitedWithCode(1), "RESU layer 4: the input has 1 channel\\(s\\); a residual unit needs at least 2");
}

// Two convolution and two batch-norm records, the first group's first.
TEST_F(CompositeWeightFileTest, RESURecordsRoundTrip) {
    expectRoundTrip("RESU", {}, 2, 4, 3, 3,
                    {{1230001, 1, 4 * 2}, {1230002, 10, 4 * 2}, {1230005, 1, 2 * 4 * 9}, {1230006, 10, 4 * 4}});
}
