/*
 * Checks a group layer that runs a fully connected, a bias and an activation layer as one private
 * chain. The group keeps the identifier given in its description, while its three members draw
 * theirs from a shared counter, so the tests reset that counter before they rely on exact numbers.
 * A group must be attached to a rig, then given its input shape, then initialised before its
 * weights can be written, saved or loaded. Weight records are found by the inner identifiers,
 * which makes the order of construction part of the file format.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "layers/LayerFactory.h"
#include "layers/basic/ActiveLayer.h"
#include "layers/basic/BiasLayer.h"
#include "layers/basic/FCLayer.h"
#include "layers/composite/FBAGroupLayer.h"
#include "layers/composite/InnerLayerId.h"
#include "support/GradCheck.h"
#include "support/LayerDescs.h"
#include "support/LayerRig.h"
#include "support/WeightFileFixture.h"

namespace {

// A group as the factory builds it from an "FBA" element (learnRate 0.1).
std::unique_ptr<FBAGroupLayer> makeGroup(int outputNum, ActiveType active, int id = 2) {
    // The empty list passed to createLayer is why the group has no linked input layer; each test
    // sets the input shape by hand instead.
    LayerDesc desc = describeLayer("FBA", id);
    desc.mInts["outputNum"] = outputNum;
    desc.mInts["activeType"] = static_cast<int>(active);
    return std::unique_ptr<FBAGroupLayer>(static_cast<FBAGroupLayer*>(createLayer(desc, {})));
}

struct GroupCase {
    int mN, mC, mH, mW, mOut;
    ActiveType mActive;
    int mMainType;
};

const GroupCase kGroupCases[] = {
    {1, 4, 1, 1, 3, ActiveType::Tanh, 1},
    {3, 2, 2, 1, 5, ActiveType::Sigmoid, 0},
    {2, 5, 1, 1, 4, ActiveType::LeakyRelu, 1},
};

// A group on its own rig, ready to use, with known weights and biases in place of the initial
// ones.
struct GroupFixture {
    explicit GroupFixture(const GroupCase& t, int id = 2)
        : mRig(1 << 20, 1, t.mMainType, t.mMainType), mOwned(makeGroup(t.mOut, t.mActive, id)), mGroup(*mOwned) {
        mRig.attach(&mGroup);
        mGroup.setInputShape(t.mN, t.mC, t.mH, t.mW);
        mGroup.initLayer();
        // Values per sample, which is also the input count of each output. Case 1 has 2 * 2 * 1 =
        // 4 inputs and 5 outputs, so 20 weights and 5 biases are written.
        mK = t.mC * t.mH * t.mW;
        writeBlock(mGroup.mFC->mWeight->mBlock, randomVector(t.mOut * mK, 61u));
        writeBlock(mGroup.mBiasLayer->mBias->mBlock, randomVector(t.mOut, 62u));
    }
    // Members are built in this order: mGroup binds to what mOwned holds, so it must come after
    // it. Destruction runs backwards, so the group goes before the rig it is attached to.
    LayerRig mRig;
    std::unique_ptr<FBAGroupLayer> mOwned;
    FBAGroupLayer& mGroup;
    int mK = 0;
};

TEST(FBAGroupLayerTest, InnerLayersAreNumberedInCreationOrder) {
    resetInnerLayerIds();
    auto firstOwned = makeGroup(10, ActiveType::Relu, 2);
    auto secondOwned = makeGroup(4, ActiveType::Tanh, 3);
    FBAGroupLayer& first = *firstOwned;
    FBAGroupLayer& second = *secondOwned;
    const VexFatherLayer* inner[] = {first.mFC, first.mBiasLayer, first.mAct,
                                     second.mFC, second.mBiasLayer, second.mAct};
    const int kTypes[] = {12, 3, 8, 12, 3, 8};
    for (int i = 0; i < 6; ++i) {
        // The two groups take no number themselves, so six consecutive identifiers cover both:
        // 1230000 to 1230002, then 1230003 to 1230005.
        EXPECT_EQ(inner[i]->mLayerId, 1230000 + i);
        EXPECT_EQ(inner[i]->mLayerType, kTypes[i]);
    }
    EXPECT_EQ(first.mLayerId, 2);
    EXPECT_EQ(second.mLayerId, 3);
    EXPECT_EQ(first.mLayerType, 22);
    EXPECT_EQ(second.mAct->mActiveType, ActiveType::Tanh);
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
    auto owned = makeGroup(10, ActiveType::Relu);
    FBAGroupLayer& group = *owned;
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

// Records under the inner identifiers (FC, then bias), none under the group's own ID; a group built in
// the same order loads them back without a re-initialisation line.
TEST_F(FBAWeightFileTest, RecordsUseInnerIdentifiers) {
    resetInnerLayerIds();
    const GroupCase& t = kGroupCases[0];
    GroupFixture saved(t);
    ASSERT_NO_FATAL_FAILURE(saveLayerWeights(&saved.mGroup));
    expectRecordHeaders({{1230000, 12, t.mOut * 4}, {1230001, 3, t.mOut}});

    // Not GroupFixture: its weights are those saved, so a load that copied nothing would pass.
    LayerRig rig;
    auto initOnRig = [&](FBAGroupLayer* group) {
        rig.attach(group);
        group->setInputShape(t.mN, t.mC, t.mH, t.mW);
        group->initLayer();
    };
    // Starts the counter again so that this group's layers get 1230000 and 1230001, the numbers in
    // the saved file.
    resetInnerLayerIds();
    auto loadedOwned = makeGroup(t.mOut, t.mActive);
    FBAGroupLayer& loaded = *loadedOwned;
    initOnRig(&loaded);
    EXPECT_EQ(loadLayerWeights(&loaded), "");
    EXPECT_EQ(readBlock(loaded.mFC->mWeight->mBlock), readBlock(saved.mGroup.mFC->mWeight->mBlock));
    EXPECT_EQ(readBlock(loaded.mBiasLayer->mBias->mBlock), readBlock(saved.mGroup.mBiasLayer->mBias->mBlock));

    // Built after other inner layers, the group's identifiers miss the file: both layers re-initialise.
    auto shiftedOwned = makeGroup(t.mOut, t.mActive);
    FBAGroupLayer& shifted = *shiftedOwned;
    initOnRig(&shifted);
    // The counter was not reset after the loaded group took 1230000 to 1230002, so this group's
    // layers start at 1230003.
    EXPECT_EQ(loadLayerWeights(&shifted), "FC.1230003 re Init Weight\r\nBias.1230004 re Init Weight.\r\n");
}

}  // namespace
