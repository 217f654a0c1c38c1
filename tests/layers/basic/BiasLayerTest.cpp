/*
 * Checks a layer that adds one learned value per channel: its output, both gradients, its weight
 * step and its weight-file record. A fixture attaches the layer to a rig, shapes it and
 * initialises it; the tests then write the bias block directly, run forward before backward, and
 * read the blocks back. Shapes range from 1 x 1 maps to a 3 x 4 map, so channel indexing and
 * per-channel summing are both exercised.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layers/basic/BiasLayer.h"
#include "support/GradCheck.h"
#include "support/LayerDescs.h"
#include "support/LayerRig.h"
#include "support/WeightFileFixture.h"

namespace {

struct BiasCase {
    int mN, mC, mH, mW;
    int mMainType;
};

const BiasCase kBiasCases[] = {{1, 3, 1, 1, 1}, {2, 4, 1, 1, 1}, {3, 2, 3, 4, 0}};

UpdateParams noMomentum() {
    UpdateParams params;
    params.mAlpha = 0.f;
    params.mLearnRate = 0.1f;
    return params;
}

struct BiasFixture {
    explicit BiasFixture(const BiasCase& t, int id = 5)
        : mRig(1 << 20, 1, t.mMainType, t.mMainType), mLayer(noMomentum()) {
        setLayerIdentity(&mLayer, "BIAS", id);
        // The order matters: attach to the rig, then set the shape, then initLayer, since the bias
        // size follows from C.
        mRig.attach(&mLayer);
        mLayer.setInputShape(t.mN, t.mC, t.mH, t.mW);
        mLayer.initLayer();
        mCount = t.mN * t.mC * t.mH * t.mW;
    }
    LayerRig mRig;
    BiasLayer mLayer;
    int mCount = 0;
};

TEST(BiasLayerTest, FreshLayerIsAnIdentity) {
    for (const BiasCase& t : kBiasCases) {
        BiasFixture f(t);
        EXPECT_EQ(f.mLayer.mOutC, t.mC);
        EXPECT_EQ(f.mLayer.mOutH, t.mH);
        EXPECT_EQ(f.mLayer.mOutW, t.mW);
        std::vector<float> x = randomVector(f.mCount, 31u);
        EXPECT_EQ(runLayerForward(&f.mLayer, x), x);
    }
}

TEST(BiasLayerTest, AddsTheChannelValue) {
    const BiasCase& t = kBiasCases[2];
    BiasFixture f(t);
    std::vector<float> b = {0.5f, -2.0f};
    writeBlock(f.mLayer.mBias->mBlock, b);
    std::vector<float> x = randomVector(f.mCount, 32u);
    std::vector<float> y = runLayerForward(&f.mLayer, x);
    // With 12 positions per map and 2 channels, i = 12 falls in channel 1 and i = 24 wraps to
    // channel 0 of the next sample.
    for (int i = 0; i < f.mCount; ++i) EXPECT_EQ(y[i], x[i] + b[(i / (t.mH * t.mW)) % t.mC]);
}

// With n = 2 and dY = 1 everywhere on an H x W map the batch mean of the channel sums is H * W.
TEST(BiasLayerTest, GradientOfOnesIsTheMapSize) {
    BiasFixture f({2, 3, 4, 5, 1});
    runLayerForward(&f.mLayer, std::vector<float>(f.mCount, 0.f));
    std::vector<float> dx = runLayerBackward(&f.mLayer, std::vector<float>(f.mCount, 1.f));
    EXPECT_EQ(dx, std::vector<float>(f.mCount, 1.f));
    EXPECT_EQ(readBlock(f.mLayer.mBiasGrad->mBlock), std::vector<float>(3, 20.f));
}

TEST(BiasLayerTest, GradientsMatchFiniteDifferences) {
    for (const BiasCase& t : kBiasCases) {
        SCOPED_TRACE(t.mN * 100 + t.mC);
        BiasFixture f(t);
        std::vector<float> x = randomVector(f.mCount, 33u);
        writeBlock(f.mLayer.mBias->mBlock, randomVector(t.mC, 34u));
        GradCheck cfg;
        checkGradient(
            "bias input delta", x, f.mCount, cfg,
            [&](const std::vector<float>& in, std::vector<float>& y) { y = runLayerForward(&f.mLayer, in); },
            [&](const std::vector<float>& dy, std::vector<float>& dx) { dx = runLayerBackward(&f.mLayer, dy); });
        GradCheck paramCfg;
        // The bias gradient is a mean over the batch, so the check scales by 1 / N, a third for
        // the last case.
        paramCfg.mParamScale = 1.0f / static_cast<float>(t.mN);
        checkParamGradient("bias gradient", randomVector(t.mC, 35u), f.mCount, paramCfg, &f.mLayer, x, f.mLayer.mBias.get(),
                           f.mLayer.mBiasGrad.get());
    }
}

TEST(BiasLayerTest, UpdateStepsAgainstTheGradient) {
    BiasFixture f(kBiasCases[1]);
    writeBlock(f.mLayer.mBiasGrad->mBlock, {1.f, -2.f, 0.5f, 0.f});
    f.mLayer.updateWeight();
    std::vector<float> b = readBlock(f.mLayer.mBias->mBlock);
    const float expected[] = {-0.1f, 0.2f, -0.05f, 0.f};
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(b[c], expected[c]);
    EXPECT_EQ(f.mLayer.mBiasGrad->mBlock->mData, nullptr);
}

using BiasWeightFileTest = WeightFileFixture;

TEST_F(BiasWeightFileTest, RecordRoundTripAndChannelMismatch) {
    BiasFixture saved(kBiasCases[1]);
    std::vector<float> b = {1.f, 2.f, 3.f, 4.f};
    writeBlock(saved.mLayer.mBias->mBlock, b);
    ASSERT_NO_FATAL_FAILURE(saveLayerWeights(&saved.mLayer));

    // A record fits by channel count: batch 3 and a 2 x 2 map still accept one saved from batch 2
    // and a 1 x 1 map.
    BiasFixture same({3, 4, 2, 2, 1});
    EXPECT_EQ(loadLayerWeights(&same.mLayer), "");
    EXPECT_EQ(readBlock(same.mLayer.mBias->mBlock), b);

    BiasFixture other({2, 3, 1, 1, 1});
    // The record holds 4 values and this layer has 3 channels; the 9s show that the mismatch
    // resets the bias to 0 rather than leaving it alone.
    writeBlock(other.mLayer.mBias->mBlock, {9.f, 9.f, 9.f});
    EXPECT_EQ(loadLayerWeights(&other.mLayer), "Bias.5 re Init Weight.\r\n");
    EXPECT_EQ(readBlock(other.mLayer.mBias->mBlock), std::vector<float>(3, 0.f));
}

}  // namespace
