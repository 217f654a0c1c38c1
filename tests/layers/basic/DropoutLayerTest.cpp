#include "layers/basic/DropoutLayer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend/DropoutRoutines.h"
#include "support/FixedSeed.h"
#include "support/GradCheck.h"
#include "support/LayerRig.h"

namespace {

constexpr int kDropoutType = 19;

struct DropoutFixture : BuiltLayer<DropoutLayer> {
    DropoutFixture(int n, int c, int h, int w, float keepProb, int mainType = 1)
        : BuiltLayer(layerDesc(kDropoutType, 7, {{"keepProb", keepProb}}), n, c, h, w, mainType) {}
};

}  // namespace

// Many forward passes: the kept share is the threshold's 700 / 999 within five standard deviations, the mask
// changes from pass to pass, and every sample and position of a channel is either x / keepProb or 0.
TEST(DropoutLayerTest, KeptShareScalingAndWholeChannels) {
    FixedSeed seed("12345");
    const int n = 2, C = 500, hw = 3, passes = 200;
    const float keep = 0.7f;
    DropoutFixture f(n, C, 1, hw, keep);
    std::vector<float> x = randomVector(n * C * hw, 61u, 0.5f, 1.5f);  // no zeros, so a 0 means dropped
    long long kept = 0;
    int changed = 0;
    std::vector<float> previous;
    for (int pass = 0; pass < passes; ++pass) {
        std::vector<float> y = runLayerForward(f.mLayer, x);
        std::vector<float> mask = readBlock(f.mLayer->mDropMask[0].mBlock);
        for (int c = 0; c < C; ++c) {
            ASSERT_TRUE(mask[c] == 0.f || mask[c] == 1.f);
            kept += mask[c] == 1.f;
            for (int s = 0; s < n; ++s)
                for (int p = 0; p < hw; ++p) {
                    int i = (s * C + c) * hw + p;
                    if (mask[c] == 1.f)
                        ASSERT_FLOAT_EQ(y[i], x[i] / keep) << i;
                    else
                        ASSERT_EQ(y[i], 0.f) << i;
                }
        }
        changed += !previous.empty() && mask != previous;
        previous = mask;
        f.mLayer->freeBackwardBuf();
    }
    double share = static_cast<double>(kept) / (static_cast<double>(C) * passes);
    double p = 700.0 / 999.0;
    EXPECT_NEAR(share, p, 5.0 * std::sqrt(p * (1.0 - p) / (C * passes)));
    EXPECT_NEAR(share, keep, 0.005);
    EXPECT_EQ(changed, passes - 1);
}

TEST(DropoutLayerTest, KeepProbOneKeepsEveryChannel) {
    for (int mainType : {1, 0}) {
        DropoutFixture f(3, 40, 2, 2, 1.f, mainType);
        std::vector<float> x = randomVector(480, 62u);
        for (int pass = 0; pass < 5; ++pass) {
            EXPECT_EQ(runLayerForward(f.mLayer, x), x);
            EXPECT_EQ(readBlock(f.mLayer->mDropMask[0].mBlock), std::vector<float>(40, 1.f));
            f.mLayer->freeBackwardBuf();
        }
    }
}

// The inference form keeps every channel unscaled and draws nothing, so a later training pass draws the mask
// it would have drawn; the pass counter is one of the layer's run-state counters.
TEST(DropoutLayerTest, InferenceFormPassesTheInputAndDrawsNothing) {
    DropoutFixture f(2, 16, 1, 3, 0.5f);
    std::vector<float> x = randomVector(96, 63u);
    f.mLayer->setInference(true);
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_EQ(runLayerForward(f.mLayer, x), x);
        f.mLayer->freeBackwardBuf();
    }
    EXPECT_EQ(f.mLayer->mPassCount, 0);
    f.mLayer->setInference(false);
    runLayerForward(f.mLayer, x);
    EXPECT_EQ(f.mLayer->mPassCount, 1);
    std::vector<int*> counters = f.mLayer->runStateCounters();
    ASSERT_EQ(counters.size(), 2u);
    EXPECT_EQ(counters[0], &f.mLayer->mUpdateCount);
    EXPECT_EQ(counters[1], &f.mLayer->mPassCount);
}

// The backward with a fixed mask: a kept channel passes dy unscaled, a dropped one gets 0.
TEST(DropoutLayerTest, BackwardFollowsTheStatedFormulaWithAFixedMask) {
    DropoutFixture f(2, 3, 1, 2, 0.5f);
    runLayerForward(f.mLayer, randomVector(12, 63u));
    writeBlock(f.mLayer->mDropMask[0].mBlock, {1.f, 0.f, 1.f});
    std::vector<float> dy = randomVector(12, 64u);
    std::vector<float> dx = runLayerBackward(f.mLayer, dy);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(dx[i], (i / 2) % 3 == 1 ? 0.f : dy[i]) << i;
    EXPECT_EQ(f.mLayer->mUpdateCount, 1);
    EXPECT_EQ(f.mLayer->mDropMask[0].mBlock->mData, nullptr);
    expectStepTensorsEmpty({f.mLayer});
    // The forward with the same fixed mask: x * mask / keepProb.
    std::vector<float> x = randomVector(12, 65u), y(12);
    const float mask[3] = {1.f, 0.f, 1.f};
    dropoutForward(y.data(), x.data(), mask, 0.5f, 2, 3, 2);
    for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(y[i], x[i] * mask[(i / 2) % 3] / 0.5f) << i;
}

// The same run seed draws the same sequence of masks.
TEST(DropoutLayerTest, FixedRunSeedRepeatsTheMasks) {
    FixedSeed seed("99");
    DropoutFixture a(1, 64, 1, 1, 0.5f), b(1, 64, 1, 1, 0.5f);
    std::vector<float> x(64, 1.f);
    for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(runLayerForward(a.mLayer, x), runLayerForward(b.mLayer, x));
}

TEST(DropoutLayerTest, KeepProbOutsideZeroToOneEndsTheRun) {
    for (float keep : {0.f, -0.5f, 1.5f}) {
        SCOPED_TRACE(keep);
        EXPECT_EXIT(
            {
                dup2(2, 1);
                createLayer(layerDesc(kDropoutType, 7, {{"keepProb", keep}}), {});
            },
            testing::ExitedWithCode(1), "DROPOUT layer 7: keepProb .* must be greater than 0 and at most 1");
    }
}
