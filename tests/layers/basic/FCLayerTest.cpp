/*
 * Checks a fully connected layer against plain loops: flattened shapes, the forward product,
 * gradients by finite differences and by exact products, their accumulation, and the clipped
 * update. FcFixture overwrites the weights with known random values, so expected numbers can be
 * computed from mX and mWeights alone. Backward tests run a forward first, because the weight
 * gradient is the output delta times that forward's input. The gradient block keeps growing over
 * backward passes until updateWeight empties it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "layers/basic/FCLayer.h"
#include "support/GradCheck.h"
#include "support/LayerDescs.h"
#include "support/LayerRig.h"

namespace {

struct FcCase {
    int mN, mC, mH, mW, mOut;
    int mMainType;  // memory type of the layer's tensors (the API pool is host memory)
};

const FcCase kFcCases[] = {
    {1, 3, 1, 1, 4, 1},  // one sample: the batch mean is the sample's own product
    {4, 2, 2, 3, 5, 1},  // a map flattened in NCHW order
    {3, 7, 1, 1, 2, 0},  // device tensors reached through host working copies
};

UpdateParams plainDescent(float lr) {
    UpdateParams params;
    params.mLambda = 0.f;
    params.mAlpha = 0.f;
    params.mLearnRate = lr;
    return params;
}

struct FcFixture {
    FcFixture(const FcCase& t, UpdateParams params = plainDescent(0.1f))
        : mRig(1 << 20, 1, t.mMainType, t.mMainType), mLayer(t.mOut, params) {
        setLayerIdentity(&mLayer, "FC", 7);
        mRig.attach(&mLayer);
        mLayer.setInputShape(t.mN, t.mC, t.mH, t.mW);
        mLayer.initLayer();
        mK = t.mC * t.mH * t.mW;
        mX = randomVector(t.mN * mK, 11u);
        mWeights = randomVector(t.mOut * mK, 12u);
        // Written after initLayer, so these values and not the layer's initial ones are in use;
        // the layout is mOut rows of mK weights.
        writeBlock(mLayer.mWeight->mBlock, mWeights);
    }
    // Declared ahead of mLayer, so the rig is constructed first and destroyed after the layer
    // attached to it.
    LayerRig mRig;
    FCLayer mLayer;
    int mK = 0;
    std::vector<float> mX;
    std::vector<float> mWeights;
};

TEST(FCLayerTest, ShapesFlattenTheProducerOutput) {
    LayerRig rig;
    FCLayer layer(10, plainDescent(0.1f));
    rig.attach(&layer);
    layer.setInputShape(2, 3, 4, 5);
    // 3 * 4 * 5 = 60 values per sample; the batch size 2 does not enter.
    EXPECT_EQ(layer.inputNum, 60);
    EXPECT_EQ(layer.mInC, 60);
    EXPECT_EQ(layer.mInH, 1);
    EXPECT_EQ(layer.mInW, 1);
    EXPECT_EQ(layer.mOutC, 10);
    EXPECT_EQ(layer.mOutH, 1);
    EXPECT_EQ(layer.mOutW, 1);
}

TEST(FCLayerTest, ForwardIsTheRowDotProduct) {
    for (const FcCase& t : kFcCases) {
        // The trace number packs both sizes: 4005 means 4 samples and 5 outputs.
        SCOPED_TRACE(t.mN * 1000 + t.mOut);
        FcFixture f(t);
        std::vector<float> y = runLayerForward(&f.mLayer, f.mX);
        ASSERT_EQ(static_cast<int>(y.size()), t.mN * t.mOut);
        for (int i = 0; i < t.mN; ++i) {
            for (int o = 0; o < t.mOut; ++o) {
                float sum = 0.0f;  // increasing k from 0
                for (int k = 0; k < f.mK; ++k) sum += f.mX[i * f.mK + k] * f.mWeights[o * f.mK + k];
                // The tolerance is absolute near zero and grows with the sum, so large sums are
                // compared relatively.
                EXPECT_NEAR(y[i * t.mOut + o], sum, 1e-5f * (1.0f + std::fabs(sum)));
            }
        }
    }
}

TEST(FCLayerTest, GradientsMatchFiniteDifferences) {
    for (const FcCase& t : kFcCases) {
        SCOPED_TRACE(t.mN * 1000 + t.mOut);
        FcFixture f(t);
        const int outCount = t.mN * t.mOut;
        GradCheck cfg;
        checkGradient(
            "FC input delta", f.mX, outCount, cfg,
            [&](const std::vector<float>& x, std::vector<float>& y) { y = runLayerForward(&f.mLayer, x); },
            [&](const std::vector<float>& dy, std::vector<float>& dx) { dx = runLayerBackward(&f.mLayer, dy); });

        GradCheck paramCfg;
        // The weight gradient is a batch mean while the input delta is not, hence 1/4 for the
        // four-sample case and no scale in the check above.
        paramCfg.mParamScale = 1.0f / static_cast<float>(t.mN);
        checkParamGradient("FC weight gradient", f.mWeights, outCount, paramCfg, &f.mLayer, f.mX, f.mLayer.mWeight.get(),
                           f.mLayer.mWeightGrad.get());
    }
}

// With one sample nothing is summed and the mean changes nothing, so each gradient value is a
// single float product and can be compared without a tolerance.
TEST(FCLayerTest, OneSampleGradientIsTheExactProduct) {
    FcFixture f(kFcCases[0]);
    runLayerForward(&f.mLayer, f.mX);
    std::vector<float> dy = randomVector(kFcCases[0].mOut, 13u);
    runLayerBackward(&f.mLayer, dy);
    std::vector<float> g = readBlock(f.mLayer.mWeightGrad->mBlock);
    for (int o = 0; o < kFcCases[0].mOut; ++o)
        for (int k = 0; k < f.mK; ++k) EXPECT_EQ(g[o * f.mK + k], dy[o] * f.mX[k]);
}

TEST(FCLayerTest, TwoBackwardPassesAddTheirGradients) {
    FcFixture f(kFcCases[1]);
    std::vector<float> dy = randomVector(kFcCases[1].mN * kFcCases[1].mOut, 14u);
    runLayerForward(&f.mLayer, f.mX);
    runLayerBackward(&f.mLayer, dy);
    std::vector<float> once = readBlock(f.mLayer.mWeightGrad->mBlock);
    // The same input and delta again with no updateWeight between, so the second pass adds an
    // equal gradient to the first.
    runLayerForward(&f.mLayer, f.mX);
    runLayerBackward(&f.mLayer, dy);
    std::vector<float> twice = readBlock(f.mLayer.mWeightGrad->mBlock);
    for (size_t i = 0; i < once.size(); ++i) EXPECT_FLOAT_EQ(twice[i], 2.0f * once[i]);
}

// With alpha 0 and lambda 0 the step is W - lr * G; a gradient above the norm limit 5 is scaled down to it.
TEST(FCLayerTest, UpdateIsClippedGradientDescentAndEmptiesTheGradient) {
    struct UpdateCase { float mGradScale; };
    const UpdateCase kCases[] = {{0.1f}, {100.0f}};
    for (const UpdateCase& u : kCases) {
        SCOPED_TRACE(u.mGradScale);
        FcFixture f(kFcCases[1], plainDescent(0.5f));
        std::vector<float> g = randomVector(static_cast<int>(f.mWeights.size()), 15u);
        double norm = 0.0;
        for (float& v : g) {
            v *= u.mGradScale;
            norm += static_cast<double>(v) * v;
        }
        norm = std::sqrt(norm);
        // A norm of 50 gives the factor 0.1; a norm of 5 or less leaves the gradient as it is.
        float factor = norm > 5.0 ? static_cast<float>(5.0 / norm) : 1.0f;
        // The gradient is written straight into its block, so the update is tested without a
        // forward or backward pass.
        writeBlock(f.mLayer.mWeightGrad->mBlock, g);
        f.mLayer.updateWeight();
        std::vector<float> w = readBlock(f.mLayer.mWeight->mBlock);
        for (size_t i = 0; i < w.size(); ++i)
            EXPECT_NEAR(w[i], f.mWeights[i] - 0.5f * g[i] * factor, 1e-5f);
        // A null mData means the gradient was given up, so the next backward starts afresh.
        EXPECT_EQ(f.mLayer.mWeightGrad->mBlock->mData, nullptr);
        EXPECT_EQ(f.mLayer.mUpdateCount, 1);
    }
}

}  // namespace
