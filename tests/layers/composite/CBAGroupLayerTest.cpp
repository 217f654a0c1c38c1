#include "layers/composite/CBAGroupLayer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layers/basic/ActiveLayer.h"
#include "layers/basic/BatchNormLayer.h"
#include "layers/basic/ConvLayer.h"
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

CBAConvParams convParams(const char* type, int kerNum, int kerSize, int pad, int stride) {
    CBAConvParams conv;
    conv.mConvType = type;
    conv.mKerNum = kerNum;
    conv.mKerSize = kerSize;
    conv.mPad = pad;
    conv.mStride = stride;
    return conv;
}

struct GroupFixture {
    GroupFixture(const CBAConvParams& conv, int n, int c, int h, int w, const char* active = "TANH", int id = 2)
        : mGroup(id, 1, conv, 1.f, 0.f, groupParams(), active) {
        mRig.attach(&mGroup);
        mGroup.setInputShape(n, c, h, w);
        mGroup.initLayer();
        mInCount = n * c * h * w;
        mOutCount = n * mGroup.mOutC * mGroup.mOutH * mGroup.mOutW;
        writeBlock(mGroup.mConv->mWeight->mBlock, randomVector(mGroup.mConv->mWeight->mCount, 101u));
        writeBlock(mGroup.mNorm->mGamma->mBlock, randomVector(mGroup.mOutC, 102u, 0.5f, 1.5f));
        writeBlock(mGroup.mNorm->mBeta->mBlock, randomVector(mGroup.mOutC, 103u));
    }
    LayerRig mRig{1 << 20};
    CBAGroupLayer mGroup;
    int mInCount = 0, mOutCount = 0;
};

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

// The group's deltas are those of act(BN(conv(X))) (BN's eps placement changes them by far less than the
// tolerance); the convolution's weight gradient is a batch mean.
TEST(CBAGroupLayerTest, GradientsMatchFiniteDifferences) {
    struct Case {
        const char* mType;
        int mN, mC, mH, mW, mKerNum, mPad, mStride;
    };
    const Case kCases[] = {{"CONV", 2, 2, 5, 4, 3, 1, 2}, {"DECONV", 2, 2, 3, 3, 2, 1, 2}};
    for (const Case& t : kCases) {
        SCOPED_TRACE(t.mType);
        GroupFixture f(convParams(t.mType, t.mKerNum, 3, t.mPad, t.mStride), t.mN, t.mC, t.mH, t.mW);
        std::vector<float> x = randomVector(f.mInCount, 104u);
        GradCheck cfg;
        cfg.mStep = 1e-3f;
        cfg.mTol = 2e-3f;
        checkGradient(
            "CBA input delta", x, f.mOutCount, cfg,
            [&](const std::vector<float>& in, std::vector<float>& y) { y = runFreshLayerForward(&f.mGroup, in); },
            [&](const std::vector<float>& dy, std::vector<float>& dx) { dx = runLayerBackward(&f.mGroup, dy); });
        Tensor* w = f.mGroup.mConv->mWeight;
        GradCheck paramCfg = cfg;
        paramCfg.mParamScale = 1.0f / static_cast<float>(t.mN);
        checkParamGradient("CBA conv weight gradient", readBlock(w->mBlock), f.mOutCount, paramCfg, &f.mGroup, x, w,
                           f.mGroup.mConv->mWeightGrad, runFreshLayerForward);
    }
}

TEST(CBAGroupLayerTest, StepLeavesEmptyBlocksAndUpdatesConvAndNorm) {
    GroupFixture f(convParams("CONV", 3, 3, 1, 1), 2, 2, 4, 4, "RELU");
    std::vector<float> w = readBlock(f.mGroup.mConv->mWeight->mBlock);
    std::vector<float> gamma = readBlock(f.mGroup.mNorm->mGamma->mBlock);
    runLayerForward(&f.mGroup, randomVector(f.mInCount, 105u));
    runLayerBackward(&f.mGroup, randomVector(f.mOutCount, 106u));
    expectStepTensorsEmpty({&f.mGroup, f.mGroup.mConv, f.mGroup.mNorm, f.mGroup.mAct});
    f.mGroup.updateWeight();
    EXPECT_NE(readBlock(f.mGroup.mConv->mWeight->mBlock), w);
    EXPECT_NE(readBlock(f.mGroup.mNorm->mGamma->mBlock), gamma);
    EXPECT_EQ(f.mGroup.mConv->mUpdateCount, 1);
    EXPECT_EQ(f.mGroup.mNorm->mUpdateCount, 1);
}

using CBAWeightFileTest = WeightFileFixture;

// A convolution record and a batch-norm record under the inner identifiers, nothing under the group's ID;
// a group built in the same order loads them back without a re-initialisation line.
TEST_F(CBAWeightFileTest, RecordsUseInnerIdentifiers) {
    resetInnerLayerIds();
    GroupFixture saved(convParams("CONV", 3, 3, 1, 1), 2, 2, 4, 4);
    ASSERT_NO_FATAL_FAILURE(saveLayerWeights(&saved.mGroup));

    expectRecordHeaders({{1230000, 1, 2 * 3 * 9}, {1230001, 10, 4 * 3}});

    resetInnerLayerIds();
    GroupFixture loaded(convParams("CONV", 3, 3, 1, 1), 2, 2, 4, 4);
    writeBlock(loaded.mGroup.mConv->mWeight->mBlock, std::vector<float>(54, 0.f));
    EXPECT_EQ(loadLayerWeights(&loaded.mGroup), "");
    EXPECT_EQ(readBlock(loaded.mGroup.mConv->mWeight->mBlock), readBlock(saved.mGroup.mConv->mWeight->mBlock));
    EXPECT_EQ(readBlock(loaded.mGroup.mNorm->mGamma->mBlock), readBlock(saved.mGroup.mNorm->mGamma->mBlock));
}
