#include "layers/basic/L2NormLayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "NormFixture.h"
#include "support/GradCheck.h"
#include "support/LayerRig.h"

namespace {

constexpr int kL2nType = 11;

struct L2nFixture : BuiltLayer<L2NormLayer> {
    L2nFixture(int n, int c, int h, int w, float scale, int mainType = 1)
        : BuiltLayer(layerDesc(kL2nType, 8, {{"Scale", scale}}), n, c, h, w, mainType) {}
};

// y = scale * x / (norm + 1e-5) and dx = scale * (dy - y * sum_c dy*y) / (norm + 1e-5), in double on NCHW.
struct L2nReference {
    std::vector<double> mY, mDx;
};

L2nReference l2nReference(const std::vector<float>& x, const std::vector<float>& dy, double scale, int N, int C,
                          int HW) {
    L2nReference ref;
    ref.mY.resize(x.size());
    ref.mDx.resize(x.size());
    for (int n = 0; n < N; ++n)
        for (int p = 0; p < HW; ++p) {
            auto at = [&](int c) { return (static_cast<size_t>(n) * C + c) * HW + p; };
            double sq = 0, dot = 0;
            for (int c = 0; c < C; ++c) sq += static_cast<double>(x[at(c)]) * x[at(c)];
            double denom = std::sqrt(sq) + 1e-5;
            for (int c = 0; c < C; ++c) {
                ref.mY[at(c)] = scale * x[at(c)] / denom;
                dot += dy[at(c)] * ref.mY[at(c)];
            }
            for (int c = 0; c < C; ++c) ref.mDx[at(c)] = scale * (dy[at(c)] - ref.mY[at(c)] * dot) / denom;
        }
    return ref;
}

}  // namespace

TEST(L2NormLayerTest, ForwardMatchesTorchNormalize) {
    std::vector<TorchNormCase> cases = readTorchNormCases("L2N");
    ASSERT_EQ(cases.size(), 4u);
    for (const TorchNormCase& t : cases) {
        SCOPED_TRACE(std::to_string(t.mC) + " channels");
        L2nFixture f(t.mN, t.mC, t.mH, t.mW, t.mParams[0]);
        std::vector<double> want(t.mY.begin(), t.mY.end());
        // normalize divides by the norm itself, this layer by norm + 1e-5: every norm here is above 0.2.
        expectClose(runLayerForward(f.mLayer, t.mX), want, 6e-5, "forward");
    }
}

// Random shapes, channel counts below and above one 256-value stretch, pools of both memory types.
TEST(L2NormLayerTest, FollowsTheStatedFormulasOnNchwData) {
    struct Case {
        int mN, mC, mH, mW, mMainType;
        float mScale;
    };
    const Case kCases[] = {{2, 3, 4, 5, 1, 0.2f}, {1, 300, 3, 1, 0, 1.f}, {3, 2, 1, 130, 1, 2.f}, {1, 513, 1, 2, 1, 0.5f}};
    for (const Case& t : kCases) {
        SCOPED_TRACE(t.mC);
        L2nFixture f(t.mN, t.mC, t.mH, t.mW, t.mScale, t.mMainType);
        int count = t.mN * t.mC * t.mH * t.mW;
        std::vector<float> x = randomVector(count, 51u), dy = randomVector(count, 52u);
        L2nReference ref = l2nReference(x, dy, t.mScale, t.mN, t.mC, t.mH * t.mW);
        expectClose(runLayerForward(f.mLayer, x), ref.mY, 1e-5, "forward");
        expectClose(runLayerBackward(f.mLayer, dy), ref.mDx, 1e-5, "input delta");
        EXPECT_EQ(f.mLayer->mUpdateCount, 1);
        expectStepTensorsEmpty({f.mLayer});
    }
}

// With scale 1 the stated backward is the derivative of the forward (up to the 1e-5 beside the norm).
TEST(L2NormLayerTest, UnitScaleGradientMatchesFiniteDifferences) {
    L2nFixture f(2, 3, 2, 3, 1.f);
    std::vector<float> x = randomVector(36, 53u);
    for (float& v : x) v += v < 0 ? -0.3f : 0.3f;  // every position well away from a zero norm
    GradCheck cfg;
    cfg.mStep = 1e-3f;
    cfg.mTol = 2e-3f;
    checkGradient(
        "L2N input delta", x, 36, cfg,
        [&](const std::vector<float>& in, std::vector<float>& y) {
            setLayerInput(f.mLayer, in);
            f.mLayer->forward();
            y = layerOutput(f.mLayer);
            f.mLayer->freeForwardBuf();
        },
        [&](const std::vector<float>& dy, std::vector<float>& dx) { dx = runLayerBackward(f.mLayer, dy); });
}

TEST(L2NormLayerTest, EdgeCases) {
    // C = 1: y = scale * x / (|x| + 1e-5), close to +-scale.
    L2nFixture one(1, 1, 1, 3, 0.2f);
    std::vector<float> y = runLayerForward(one.mLayer, {3.f, -0.5f, 1e-3f});
    EXPECT_FLOAT_EQ(y[0], 0.2f * 3.f / (3.f + 1e-5f));
    EXPECT_FLOAT_EQ(y[1], -0.2f * 0.5f / (0.5f + 1e-5f));
    EXPECT_NEAR(y[2], 0.2f, 0.003f);
    // scale 1, C = 2: (3, 4) at position 0 gives (0.6, 0.8) and its norm 5 is kept for the backward pass;
    // position 1 is all 0 and gives 0. Its delta follows the formula: dy * scale / 1e-5 (y and the dot are 0).
    L2nFixture two(1, 2, 1, 2, 1.f);
    setLayerInput(two.mLayer, {3.f, 0.f, 4.f, 0.f});
    two.mLayer->forward();
    y = layerOutput(two.mLayer);
    EXPECT_EQ(readBlock(two.mLayer->mNorms[0].mBlock), (std::vector<float>{5.f, 0.f}));
    two.mLayer->freeForwardBuf();
    EXPECT_FLOAT_EQ(y[0], 3.f / (5.f + 1e-5f));
    EXPECT_FLOAT_EQ(y[2], 4.f / (5.f + 1e-5f));
    EXPECT_EQ(y[1], 0.f);
    EXPECT_EQ(y[3], 0.f);
    std::vector<float> dx = runLayerBackward(two.mLayer, {1.f, 2.f, -1.f, 3.f});
    EXPECT_FLOAT_EQ(dx[1], 2.f / 1e-5f);
    EXPECT_FLOAT_EQ(dx[3], 3.f / 1e-5f);
}
