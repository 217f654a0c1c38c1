/*
 * Tests average pooling and the upsampling that reverses its shape, both served by one layer class
 * that a mode switches. A table of shapes and pads drives the shape and gradient tests through a
 * fixture that builds the layer with the factory. Small planes worked by hand fix the values, and
 * exit tests fix the messages for refused shapes. The shape is set before initLayer, and both come
 * before the first forward pass.
 */
#include "layers/basic/AvePoolLayer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "layers/LayerFactory.h"
#include "support/GradCheck.h"
#include "support/LayerDescs.h"
#include "support/LayerRig.h"

namespace {

struct PoolCase {
    const char* mKind;
    int mN, mC, mH, mW, mK, mRt, mRb, mCl, mCr;
    int mHo, mWo;
};

// Pooling gives (H + pads) / kernel: 4 + 1 + 1 = 6 rows by 3 are 2. Upsampling gives H * kernel -
// pads: 2 * 3 - 1 - 2 = 3 rows, and 3 * 3 - 0 - 1 = 8 columns.
const PoolCase kPoolCases[] = {
    {"AVEPOOL", 2, 2, 4, 4, 2, 0, 0, 0, 0, 2, 2},
    {"AVEPOOL", 1, 3, 4, 5, 3, 1, 1, 0, 1, 2, 2},
    {"AVEPOOL", 2, 1, 5, 7, 2, 1, 0, 0, 1, 3, 4},
    {"AVEUS", 2, 2, 2, 2, 2, 0, 0, 0, 0, 4, 4},
    {"AVEUS", 1, 2, 2, 3, 3, 1, 2, 0, 1, 3, 8},
    {"AVEUS", 2, 1, 3, 2, 2, 1, 0, 1, 1, 5, 2},
};

struct PoolFixture {
    explicit PoolFixture(const PoolCase& t) : mOwned(makePool(t)), mLayer(*mOwned) {
        mRig.attach(&mLayer);
        mLayer.setInputShape(t.mN, t.mC, t.mH, t.mW);
        mLayer.initLayer();
    }
    // Through the factory, as a configuration builds it.
    static std::unique_ptr<AvePoolLayer> makePool(const PoolCase& t) {
        LayerDesc desc = describeLayer(t.mKind, 3);
        desc.mInts["kerSize"] = t.mK;
        desc.mInts["rtPad"] = t.mRt;
        desc.mInts["rbPad"] = t.mRb;
        desc.mInts["clPad"] = t.mCl;
        desc.mInts["crPad"] = t.mCr;
        // The cast is unchecked and holds only because the factory builds an AvePoolLayer for both
        // kinds in the table.
        return std::unique_ptr<AvePoolLayer>(static_cast<AvePoolLayer*>(createLayer(desc, {})));
    }
    // The order of these members matters: mLayer refers to *mOwned and must follow it, and mRig,
    // declared first, is destroyed after the layer attached to it.
    LayerRig mRig{1 << 18};
    std::unique_ptr<AvePoolLayer> mOwned;
    AvePoolLayer& mLayer;
};

}  // namespace

TEST(AvePoolLayerTest, ShapesAndTypeCodes) {
    for (const PoolCase& t : kPoolCases) {
        SCOPED_TRACE(t.mKind);
        PoolFixture f(t);
        EXPECT_EQ(f.mLayer.mOutC, t.mC);
        EXPECT_EQ(f.mLayer.mOutH, t.mHo);
        EXPECT_EQ(f.mLayer.mOutW, t.mWo);
        EXPECT_EQ(f.mLayer.mLayerType, std::string(t.mKind) == "AVEPOOL" ? 4 : 5);
        EXPECT_EQ(f.mLayer.mMode, std::string(t.mKind) == "AVEPOOL" ? PoolMode::AvePool : PoolMode::AveUnpool);
    }
}

TEST(AvePoolLayerTest, PaddedConstantPlaneAveragesWithZeros) {
    PoolFixture f({"AVEPOOL", 1, 1, 2, 2, 2, 1, 1, 0, 0, 2, 1});
    std::vector<float> y = runLayerForward(&f.mLayer, std::vector<float>(4, 1.f));
    // Each window covers one row of two ones and one pad row: (1 + 1 + 0 + 0) / 4 = 0.5. Pads
    // count in the divisor; without them the result would be 1.
    EXPECT_EQ(y, std::vector<float>(2, 0.5f));
}

TEST(AvePoolLayerTest, AverageAndUpsamplingValues) {
    PoolFixture pool({"AVEPOOL", 1, 1, 4, 4, 2, 0, 0, 0, 0, 2, 2});
    std::vector<float> x(16);
    for (int i = 0; i < 16; ++i) x[i] = static_cast<float>(i);
    // The first window holds 0, 1, 4 and 5, and 10 / 4 = 2.5.
    EXPECT_EQ(runLayerForward(&pool.mLayer, x), (std::vector<float>{2.5f, 4.5f, 10.5f, 12.5f}));

    PoolFixture up({"AVEUS", 1, 1, 2, 2, 2, 0, 0, 0, 0, 4, 4});
    std::vector<float> y = runLayerForward(&up.mLayer, {1.f, 2.f, 3.f, 4.f});
    EXPECT_EQ(y, (std::vector<float>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
    // Its backward sums each 2 x 2 block of dY.
    EXPECT_EQ(runLayerBackward(&up.mLayer, x), (std::vector<float>{10.f, 18.f, 42.f, 50.f}));
}

TEST(AvePoolLayerTest, GradientsMatchFiniteDifferences) {
    for (const PoolCase& t : kPoolCases) {
        SCOPED_TRACE(std::string(t.mKind) + " " + std::to_string(t.mH) + "x" + std::to_string(t.mW));
        PoolFixture f(t);
        std::vector<float> x = randomVector(t.mN * t.mC * t.mH * t.mW, 71u);
        // The output length is passed on its own because the layer changes it: the 4 x 5 case has
        // 60 inputs and 12 outputs.
        checkGradient(
            t.mKind, x, t.mN * t.mC * t.mHo * t.mWo, GradCheck{},
            [&](const std::vector<float>& in, std::vector<float>& y) { y = runLayerForward(&f.mLayer, in); },
            [&](const std::vector<float>& dy, std::vector<float>& dx) { dx = runLayerBackward(&f.mLayer, dy); });
        EXPECT_EQ(f.mLayer.mUpdateCount, 1);
    }
}

TEST(AvePoolLayerDeathTest, ShapesTheKernelsCannotServeAreRejected) {
    struct Bad {
        const char* mKind;
        int mH, mW, mK, mRt, mRb, mCl, mCr;
        const char* mMessage;
    };
    // In turn: 5 rows do not divide by 2, a pad as large as the kernel, the same for upsampling,
    // and 1 * 2 - 1 - 1 = 0 output rows.
    const Bad kBad[] = {
        {"AVEPOOL", 5, 4, 2, 0, 0, 0, 0, "AVEPOOL layer 3: input 5 x 4 with pads 0 0 0 0 is not a multiple"},
        {"AVEPOOL", 4, 4, 2, 2, 0, 0, 0, "AVEPOOL layer 3: pads 2 0 0 0 must lie in"},
        {"AVEUS", 2, 2, 2, 0, 0, 0, 2, "AVEUS layer 3: pads 0 0 0 2 must lie in"},
        {"AVEUS", 1, 2, 2, 1, 1, 0, 0, "AVEUS layer 3: input 1 x 2 gives no output"},
    };
    for (const Bad& b : kBad) {
        SCOPED_TRACE(b.mMessage);
        EXPECT_EXIT(
            {
                dup2(2, 1);
                AvePoolLayer layer(keywordPresetOf<PoolMode>(b.mKind), b.mK, b.mRt, b.mRb, b.mCl, b.mCr);
                setLayerIdentity(&layer, b.mKind, 3);
                layer.setInputShape(1, 1, b.mH, b.mW);
            },
            ::testing::ExitedWithCode(1), b.mMessage);
    }
}

TEST(AvePoolLayerTest, GlobalPoolAveragesEachWholePlane) {
    LayerDesc desc = describeLayer("AVEPOOL", 3);
    desc.mInts["global"] = 1;
    desc.mInts["kerSize"] = 5;  // not used by a global pool
    BuiltLayer<AvePoolLayer> built(desc, 2, 2, 2, 3);
    AvePoolLayer* pool = built.mLayer;
    EXPECT_EQ(pool->mOutH, 1);
    EXPECT_EQ(pool->mOutW, 1);
    std::vector<float> x(24);
    for (int i = 0; i < 24; ++i) x[i] = static_cast<float>(i * i % 7);
    std::vector<float> y = runLayerForward(pool, x);
    ASSERT_EQ(y.size(), 4u);
    for (int p = 0; p < 4; ++p) {
        double sum = 0.0;
        for (int k = 0; k < 6; ++k) sum += x[p * 6 + k];
        EXPECT_NEAR(y[p], sum / 6.0, 1e-6) << p;
    }
    // Each dY is spread evenly over the 6 values of its plane: 6 / 6 = 1, 12 / 6 = 2, -3 / 6 =
    // -0.5. k / 6 is the plane of input k.
    std::vector<float> dx = runLayerBackward(pool, {6, 12, -3, 0});
    for (int k = 0; k < 24; ++k) EXPECT_FLOAT_EQ(dx[k], (std::vector<float>{1, 2, -0.5f, 0})[k / 6]) << k;
}

TEST(AvePoolLayerDeathTest, GlobalPoolTakesNoPads) {
    LayerDesc desc = describeLayer("AVEPOOL", 3);
    desc.mInts["global"] = 1;
    desc.mInts["rtPad"] = 1;
    EXPECT_EXIT(
        {
            dup2(2, 1);
            BuiltLayer<AvePoolLayer> built(desc, 1, 1, 4, 4);
        },
        ::testing::ExitedWithCode(1), "AVEPOOL layer 3: a global pool takes no pads \\(1 0 0 0\\)");
}
