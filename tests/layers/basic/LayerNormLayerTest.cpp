/*
 * Checks layer normalization against a double-precision reference, stored Torch results and finite
 * differences. LnFixture builds a layer with given gamma and beta, and lnReference recomputes the
 * output, the input delta and both parameter gradients from x and dy. A forward keeps what the
 * backward of the same step needs; the backward leaves gradients for gamma and beta, which
 * updateWeight applies and empties. The last test sends the two parameters through a weight file.
 */
#include "layers/basic/LayerNormLayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "NormFixture.h"
#include "support/GoldenRun.h"
#include "support/GradCheck.h"
#include "support/LayerRig.h"
#include "support/WeightFileFixture.h"

namespace {

constexpr int kLnType = 9;
// Added to the variance inside the root, so a constant sample gets sigma = sqrt(1e-5), about
// 0.0032, and not a division by zero.
constexpr double kEps = 1e-5;

// gamma and beta are starting values, and also what a layer returns to when the weight file has no
// record for it.
LayerDesc lnDesc(float gamma, float beta, int maxSeq) {
    return layerDesc(kLnType, 5,
                     {{"gamma", gamma}, {"beta", beta}, {"lambda", 0.f}, {"alpha", 0.f}, {"learnRate", 0.1f},
                      {"lrDecay", 1.f}},
                     {{"lrStep", 0}}, maxSeq);
}

// Momentum 0 and learning rate 0.1, so one update moves by 0.1 times the gradient.
struct LnFixture : BuiltLayer<LayerNormLayer> {
    // The defaults give a single step and tensors in memory type 1; tests that need two steps or
    // the other type pass them.
    LnFixture(int n, int c, int h, int w, float gamma, float beta, int maxSeq = 1, int mainType = 1)
        : BuiltLayer(lnDesc(gamma, beta, maxSeq), n, c, h, w, mainType) {}
};

// The layer's formulas in double: per sample mean and population variance over its M values, sigma =
// sqrt(var + eps); dx = dy g / sigma + 2 dvar (x - mean) / M + dmean / M; dgamma, dbeta batch means.
struct LnReference {
    // N * M values in the order of the input, while the parameter gradients are scalars, since one
    // gamma and one beta serve all values.
    std::vector<double> mY, mDx;
    double mDgamma = 0, mDbeta = 0;
};

// Each sample is worked out alone from its own M values; N enters only through the batch means of
// dgamma and dbeta.
LnReference lnReference(const std::vector<float>& x, const std::vector<float>& dy, double g, double b, int N, int M) {
    LnReference ref;
    ref.mY.resize(x.size());
    ref.mDx.resize(x.size());
    for (int n = 0; n < N; ++n) {
        const float* xs = x.data() + n * M;
        const float* dys = dy.data() + n * M;
        double mean = 0, var = 0;
        for (int j = 0; j < M; ++j) mean += xs[j];
        mean /= M;
        for (int j = 0; j < M; ++j) var += (xs[j] - mean) * (xs[j] - mean);
        // Divides by M, not M - 1: the values 1 2 3 6 give (4 + 1 + 0 + 9) / 4 = 3.5.
        var /= M;
        double sigma = std::sqrt(var + kEps), sumDy = 0, sumDyXc = 0, sumXc = 0;
        for (int j = 0; j < M; ++j) {
            double xc = xs[j] - mean;
            ref.mY[n * M + j] = xc / sigma * g + b;
            sumDy += dys[j];
            // The factor g is part of the chain rule, since x reaches the output through g * x̂;
            // without it dvar would be right only for g = 1.
            sumDyXc += dys[j] * g * xc;
            sumXc += xc;
            // Divided by N here, while mDx is not: input deltas stay per sample and only the
            // parameter gradients are averaged.
            ref.mDgamma += dys[j] * xc / sigma / N;
            ref.mDbeta += dys[j] / N;
        }
        // The derivative of 1 / sigma with respect to the variance is -0.5 / sigma^3.
        double dvar = -0.5 * std::pow(sigma, -3) * sumDyXc;
        // sumXc is 0 apart from rounding, so the second term barely counts; it completes the chain
        // rule from mean through variance.
        double dmean = -(g / sigma) * sumDy + dvar * (-2.0 / M) * sumXc;
        // Three paths lead from x to the output: directly, through the variance and through the
        // mean.
        for (int j = 0; j < M; ++j)
            ref.mDx[n * M + j] = dys[j] * g / sigma + 2.0 * dvar * (xs[j] - mean) / M + dmean / M;
    }
    return ref;
}

float param(const Tensor* t) { return readBlock(t->mBlock)[0]; }

}  // namespace

// Two samples of (2, 1, 2): sample 0 is 1 2 3 6 (mean 3, variance 3.5), sample 1 is constant (x̂ = 0, y = beta).
TEST(LayerNormLayerTest, HandFixtureFollowsTheStatedFormulas) {
    for (int mainType : {1, 0}) {
        SCOPED_TRACE(mainType);
        LnFixture f(2, 2, 1, 2, 1.5f, 0.25f, 1, mainType);
        EXPECT_EQ(f.mLayer->mLayerType, kLnType);
        const std::vector<float> x = {1, 2, 3, 6, 5, 5, 5, 5};
        const std::vector<float> dy = {0.5f, -1.f, 2.f, 0.25f, 1.f, -2.f, 0.5f, 3.f};
        std::vector<float> y = runLayerForward(f.mLayer, x);
        EXPECT_EQ(readBlock(f.mLayer->mSampleMean->mBlock), (std::vector<float>{3.f, 5.f}));
        EXPECT_EQ(readBlock(f.mLayer->mSampleVar->mBlock), (std::vector<float>{3.5f, 0.f}));
        // The first value lies 2 below the mean: -2 / 1.8708 * 1.5 + 0.25, about -1.354.
        EXPECT_FLOAT_EQ(y[0], -2.f / std::sqrt(3.5f + 1e-5f) * 1.5f + 0.25f);
        EXPECT_FLOAT_EQ(y[3], 3.f / std::sqrt(3.5f + 1e-5f) * 1.5f + 0.25f);
        // Exact equality holds because x - mean is exactly 0 for the constant sample, whatever
        // gamma is.
        for (int i = 4; i < 8; ++i) EXPECT_EQ(y[i], 0.25f) << i;
        LnReference ref = lnReference(x, dy, 1.5, 0.25, 2, 4);
        expectClose(y, ref.mY, 1e-6, "forward");
        expectClose(runLayerBackward(f.mLayer, dy), ref.mDx, 1e-5, "input delta");
        EXPECT_NEAR(param(f.mLayer->mGammaGrad.get()), ref.mDgamma, 1e-6);
        // dbeta = (0.5 - 1 + 2 + 0.25 + 1 - 2 + 0.5 + 3) / 2
        EXPECT_FLOAT_EQ(param(f.mLayer->mBetaGrad.get()), 4.25f / 2.f);
    }
}

TEST(LayerNormLayerTest, ForwardMatchesTorchLayerNorm) {
    std::vector<TorchNormCase> cases = readTorchNormCases("LN");
    // Without this check an empty case list would let the loop pass with nothing compared.
    ASSERT_EQ(cases.size(), 3u);
    for (const TorchNormCase& t : cases) {
        SCOPED_TRACE(std::to_string(t.mN) + " " + std::to_string(t.mC * t.mH * t.mW));
        LnFixture f(t.mN, t.mC, t.mH, t.mW, t.mParams[0], t.mParams[1]);
        std::vector<double> want(t.mY.begin(), t.mY.end());
        expectClose(runLayerForward(f.mLayer, t.mX), want, 2e-6, "forward");
    }
}

// The input delta is the exact derivative of the forward (eps sits on the variance in both), and the two
// parameter gradients are batch means of theirs; shapes with more than 256 values per sample included.
TEST(LayerNormLayerTest, GradientsMatchFiniteDifferences) {
    struct Shape {
        int mN, mC, mH, mW;
    };
    // The last shape has 2 * 13 * 11 = 286 values per sample, the one above 256.
    const Shape kShapes[] = {{2, 3, 2, 2}, {3, 1, 1, 5}, {1, 2, 13, 11}};
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(s.mN * 1000 + s.mC * s.mH * s.mW);
        LnFixture f(s.mN, s.mC, s.mH, s.mW, 1.25f, -0.5f);
        int count = s.mN * s.mC * s.mH * s.mW;
        std::vector<float> x = randomVector(count, 41u, -2.f, 2.f);
        GradCheck cfg;
        cfg.mStep = 1e-3f;
        cfg.mTol = 2e-3f;
        checkGradient(
            "LN input delta", x, count, cfg,
            [&](const std::vector<float>& in, std::vector<float>& y) { y = runLayerForward(f.mLayer, in); },
            [&](const std::vector<float>& dy, std::vector<float>& dx) {
                dx = runLayerBackward(f.mLayer, dy);
                // The input check does not use the parameter gradients; releasing them after each
                // backward leaves both blocks empty for the parameter checks below.
                releaseBlock(f.mLayer->mGammaGrad->mBlock);
                releaseBlock(f.mLayer->mBetaGrad->mBlock);
            });
        GradCheck pcfg = cfg;
        pcfg.mParamScale = 1.0f / static_cast<float>(s.mN);
        // The listed value has to equal the gamma the fixture was built with, so that the check
        // starts from the layer's actual state; the same goes for beta.
        checkParamGradient("LN gamma", {1.25f}, count, pcfg, f.mLayer, x, f.mLayer->mGamma.get(), f.mLayer->mGammaGrad.get());
        checkParamGradient("LN beta", {-0.5f}, count, pcfg, f.mLayer, x, f.mLayer->mBeta.get(), f.mLayer->mBetaGrad.get());
    }
}

// With the default gamma 0 the input delta is 0 while the scale still learns sum dy x̂ / n; with M = 1 every
// x̂ is 0 and the output is beta.
TEST(LayerNormLayerTest, ZeroScaleAndSingleValueSamples) {
    LnFixture f(2, 2, 2, 2, 0.f, 0.f);
    std::vector<float> x = randomVector(16, 42u), dy = randomVector(16, 43u);
    runLayerForward(f.mLayer, x);
    // x̂ is copied out between forward and backward, while the step still holds it.
    std::vector<float> xhat = readBlock(f.mLayer->mNormX[0].mBlock);
    EXPECT_EQ(runLayerBackward(f.mLayer, dy), std::vector<float>(16, 0.f));
    double want = 0;
    // The divisor is the batch size 2, as the gradient is a batch mean.
    for (int i = 0; i < 16; ++i) want += dy[i] * xhat[i] / 2.0;
    EXPECT_NEAR(param(f.mLayer->mGammaGrad.get()), want, 1e-6);
    EXPECT_NE(param(f.mLayer->mGammaGrad.get()), 0.f);

    // Each sample is its own mean, so gamma 2 has nothing to scale and 0.75 comes out exactly.
    LnFixture single(3, 1, 1, 1, 2.f, 0.75f);
    EXPECT_EQ(runLayerForward(single.mLayer, {4.f, -1.f, 0.5f}), std::vector<float>(3, 0.75f));
}

// maxSeq 2: the backward of step 0 uses step 0's statistics although step 1 ran its forward since.
TEST(LayerNormLayerTest, EachStepKeepsItsOwnStatistics) {
    LnFixture seq(2, 1, 1, 4, 1.5f, 0.f, 2);
    LnFixture one(2, 1, 1, 4, 1.5f, 0.f, 1);
    // x1 lies between 3 and 9, so its mean differs clearly from that of x0 and a mix-up of the
    // steps would show in the delta.
    std::vector<float> x0 = randomVector(8, 44u), x1 = randomVector(8, 45u, 3.f, 9.f), dy = randomVector(8, 46u);
    // Both forwards run before any backward, so step 1 has every chance to overwrite what step 0
    // kept.
    for (int s : {0, 1}) {
        seq.mLayer->mStep = s;
        setLayerInput(seq.mLayer, s == 0 ? x0 : x1);
        seq.mLayer->forward();
    }
    // mStep selects the step whose tensors are used, so it must go back to 0 before the delta is
    // set.
    seq.mLayer->mStep = 0;
    setLayerOutDelta(seq.mLayer, dy);
    seq.mLayer->backward();
    runLayerForward(one.mLayer, x0);
    // Both layers do the same arithmetic on x0 and dy, so the deltas must agree to the last bit.
    EXPECT_EQ(layerInDelta(seq.mLayer), runLayerBackward(one.mLayer, dy));
}

TEST(LayerNormLayerTest, UpdateMovesScaleAndShiftAndEmptiesTheGradients) {
    LnFixture f(2, 1, 2, 2, 1.f, 0.5f);
    runLayerForward(f.mLayer, randomVector(8, 47u));
    runLayerBackward(f.mLayer, randomVector(8, 48u, -0.2f, 0.2f));
    // Read before updateWeight, which empties both gradient blocks.
    float dg = param(f.mLayer->mGammaGrad.get()), db = param(f.mLayer->mBetaGrad.get());
    f.mLayer->updateWeight();
    EXPECT_FLOAT_EQ(param(f.mLayer->mGamma.get()), 1.f - 0.1f * dg);
    EXPECT_FLOAT_EQ(param(f.mLayer->mBeta.get()), 0.5f - 0.1f * db);
    EXPECT_EQ(f.mLayer->mGammaGrad->mBlock->mData, nullptr);
    EXPECT_EQ(f.mLayer->mBetaGrad->mBlock->mData, nullptr);
    EXPECT_EQ(f.mLayer->mUpdateCount, 1);
    expectStepTensorsEmpty({f.mLayer});
}

using LnWeightFileTest = WeightFileFixture;

TEST_F(LnWeightFileTest, RecordHoldsScaleThenShift) {
    LnFixture f(2, 1, 1, 2, 0.f, 0.f);
    writeBlock(f.mLayer->mGamma->mBlock, {1.75f});
    writeBlock(f.mLayer->mBeta->mBlock, {-0.5f});
    ASSERT_NO_FATAL_FAILURE(saveLayerWeights(f.mLayer));
    // One record: layer ID 5, the type code, and two values.
    expectRecordHeaders({{5, kLnType, 2}});
    EXPECT_EQ(readWeightRecords(mName)[0].mValues, (std::vector<float>{1.75f, -0.5f}));
    // Built with 3 and 4, so that the loaded 1.75 and -0.5 cannot be mistaken for starting values.
    LnFixture loaded(2, 1, 1, 2, 3.f, 4.f);
    EXPECT_EQ(loadLayerWeights(loaded.mLayer), "");
    EXPECT_EQ(param(loaded.mLayer->mGamma.get()), 1.75f);
    EXPECT_EQ(param(loaded.mLayer->mBeta.get()), -0.5f);
    // The file holds a record for ID 5 only, so ID 6 finds none and the layer goes back to its
    // configured 3 and 4.
    loaded.mLayer->mLayerId = 6;
    // With 9 in place beforehand, reading 3 afterwards proves that gamma was set anew.
    writeBlock(loaded.mLayer->mGamma->mBlock, {9.f});
    EXPECT_EQ(loadLayerWeights(loaded.mLayer), "LN.6 re Init Weight.\r\n");
    EXPECT_EQ(param(loaded.mLayer->mGamma.get()), 3.f);
    EXPECT_EQ(param(loaded.mLayer->mBeta.get()), 4.f);
}
