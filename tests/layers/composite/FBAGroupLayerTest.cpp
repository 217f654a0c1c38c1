#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layers/basic/ActiveLayer.h"
#include "layers/basic/BiasLayer.h"
#include "layers/basic/FCLayer.h"
#include "layers/composite/FBAGroupLayer.h"
#include "layers/composite/InnerLayerId.h"
#include "support/GradCheck.h"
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

const GroupCase kGroupCases[] = {
    {1, 4, 1, 1, 3, "TANH", 1},
    {3, 2, 2, 1, 5, "SIGMOD", 0},
    {2, 5, 1, 1, 4, "LRELU", 1},
};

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

// The group computes act(X * W^T + b) and its deltas are those of the composed function.
TEST(FBAGroupLayerTest, GradientsMatchFiniteDifferences) {
    for (const GroupCase& t : kGroupCases) {
        SCOPED_TRACE(t.mActive);
        GroupFixture f(t);
        const int outCount = t.mN * t.mOut;
        std::vector<float> x = randomVector(t.mN * f.mK, 63u);
        GradCheck cfg;
        cfg.mStep = 1e-3f;
        checkGradient(
            "FBA input delta", x, outCount, cfg,
            [&](const std::vector<float>& in, std::vector<float>& y) { y = runFreshLayerForward(&f.mGroup, in); },
            [&](const std::vector<float>& dy, std::vector<float>& dx) { dx = runLayerBackward(&f.mGroup, dy); });

        GradCheck paramCfg = cfg;
        paramCfg.mParamScale = 1.0f / static_cast<float>(t.mN);
        struct Param {
            const char* mLabel;
            Tensor* mValue;
            Tensor* mGrad;
        };
        const Param params[] = {{"FBA weight gradient", f.mGroup.mFC->mWeight, f.mGroup.mFC->mWeightGrad},
                                {"FBA bias gradient", f.mGroup.mBiasLayer->mBias, f.mGroup.mBiasLayer->mBiasGrad}};
        for (const Param& p : params)
            checkParamGradient(p.mLabel, readBlock(p.mValue->mBlock), outCount, paramCfg, &f.mGroup, x, p.mValue,
                               p.mGrad, runFreshLayerForward);
    }
}

// After a full step nothing of the step stays allocated, and the update reaches both weighted layers.
TEST(FBAGroupLayerTest, StepLeavesEmptyBlocksAndUpdatesBothParameterArrays) {
    GroupFixture f(kGroupCases[1]);
    std::vector<float> w = readBlock(f.mGroup.mFC->mWeight->mBlock);
    std::vector<float> b = readBlock(f.mGroup.mBiasLayer->mBias->mBlock);
    runLayerForward(&f.mGroup, randomVector(3 * f.mK, 64u));
    runLayerBackward(&f.mGroup, randomVector(3 * 5, 65u));
    expectStepTensorsEmpty({&f.mGroup, f.mGroup.mFC, f.mGroup.mBiasLayer, f.mGroup.mAct});
    f.mGroup.updateWeight();
    EXPECT_NE(readBlock(f.mGroup.mFC->mWeight->mBlock), w);
    EXPECT_NE(readBlock(f.mGroup.mBiasLayer->mBias->mBlock), b);
    EXPECT_EQ(f.mGroup.mFC->mUpdateCount, 1);
    EXPECT_EQ(f.mGroup.mBiasLayer->mUpdateCount, 1);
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
    resetInnerLayerIds();
    FBAGroupLayer loaded(2, 1, t.mOut, groupParams(), t.mActive);
    initOnRig(&loaded);
    EXPECT_EQ(loadLayerWeights(&loaded), "");
    EXPECT_EQ(readBlock(loaded.mFC->mWeight->mBlock), readBlock(saved.mGroup.mFC->mWeight->mBlock));
    EXPECT_EQ(readBlock(loaded.mBiasLayer->mBias->mBlock), readBlock(saved.mGroup.mBiasLayer->mBias->mBlock));

    // Built after other inner layers, the group's identifiers miss the file: both layers re-initialise.
    FBAGroupLayer shifted(2, 1, t.mOut, groupParams(), t.mActive);
    initOnRig(&shifted);
    EXPECT_EQ(loadLayerWeights(&shifted), "FC.1230003 re Init Weight\r\nBias.1230004 re Init Weight.\r\n");
}

}  // namespace
