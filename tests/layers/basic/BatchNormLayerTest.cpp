/*
 * Compares a batch normalisation layer with a double-precision reference, with numbers worked by
 * hand and with a numeric derivative, then covers the weight update, the weight record and the
 * configuration. A fixture attaches the layer to a rig, sets the shape and initialises it; tests
 * then write gamma, beta or the moving statistics into its blocks. A training forward computes the
 * batch statistics and moves the moving ones. The backward after it fills the gradient blocks,
 * which updateWeight uses and empties. The inference form reads the moving statistics instead.
 */
#include "layers/basic/BatchNormLayer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/GoldenRun.h"
#include "support/GradCheck.h"
#include "support/LayerDescs.h"
#include "support/LayerRig.h"
#include "support/WeightFileFixture.h"

namespace {

// Has to equal the layer's default eps. In a constant channel the backward scales dY by 1 /
// sqrt(1e-5), about 316, so another value would show there at once.
constexpr double kEps = 1e-5;

struct BnFixture {
    BnFixture(int n, int c, int h, int w, float gamma = 1.f, float beta = 0.f, int mainType = 1, int apiType = 1)
        : mRig(1 << 18, apiType, mainType, mainType), mLayer(gamma, beta, UpdateParams{0.f, 0.9f, 0.1f, 1.f, 0}) {
        // The ID 5 and the name BN return in the expected messages, such as "BN.5 re Init Weight".
        setLayerIdentity(&mLayer, "BN", 5);
        mRig.attach(&mLayer);
        mLayer.setInputShape(n, c, h, w);
        mLayer.initLayer();
    }
    // Declared before the layer, the rig is destroyed after it.
    LayerRig mRig;
    BatchNormLayer mLayer;
};

// The layer's formulas in double on NCHW data: the forward divides by sqrt(var) + eps, the backward uses
// sqrt(var + eps); dgamma is the channel dot product of dY and x̂, dbeta the channel sum of dY over n.
struct BnReference {
    std::vector<double> mMean, mVar, mY, mXhat, mDx, mDgamma, mDbeta;
};

// Takes x and dy with n * C * hw values each, and gamma and beta with C each. Every channel is
// handled alone, over its m = n * hw values.
BnReference bnReference(const std::vector<float>& x, const std::vector<float>& dy, const std::vector<float>& gamma,
                        const std::vector<float>& beta, int n, int C, int hw) {
    BnReference ref;
    int m = n * hw;
    size_t total = x.size();
    ref.mMean.assign(C, 0.0);
    ref.mVar.assign(C, 0.0);
    ref.mY.resize(total);
    ref.mXhat.resize(total);
    ref.mDx.resize(total);
    ref.mDgamma.assign(C, 0.0);
    ref.mDbeta.assign(C, 0.0);
    // Index into NCHW data. With C = 2 and hw = 3, sample 1, channel 0, position 1 is (1 * 2 + 0)
    // * 3 + 1 = 7.
    auto at = [&](int s, int c, int p) { return (static_cast<size_t>(s) * C + c) * hw + p; };
    for (int c = 0; c < C; ++c) {
        double sum = 0.0, sq = 0.0, dyg = 0.0, dvarSum = 0.0;
        for (int s = 0; s < n; ++s)
            for (int p = 0; p < hw; ++p) sum += x[at(s, c, p)];
        // The mean has to be complete before the squares are summed, and both before the third
        // pass, which needs the variance for every value.
        double mean = sum / m;
        for (int s = 0; s < n; ++s)
            for (int p = 0; p < hw; ++p) sq += (x[at(s, c, p)] - mean) * (x[at(s, c, p)] - mean);
        double var = sq / m;
        ref.mMean[c] = mean;
        ref.mVar[c] = var;
        for (int s = 0; s < n; ++s)
            for (int p = 0; p < hw; ++p) {
                size_t i = at(s, c, p);
                ref.mXhat[i] = (x[i] - mean) / (std::sqrt(var) + kEps);
                ref.mY[i] = gamma[c] * ref.mXhat[i] + beta[c];
                dyg += dy[i] * gamma[c];
                dvarSum += dy[i] * gamma[c] * (x[i] - mean);
                ref.mDgamma[c] += dy[i] * ref.mXhat[i];
                ref.mDbeta[c] += dy[i];
            }
        ref.mDbeta[c] /= n;
        // The derivative of (var + eps)^-0.5 by var is -0.5 * (var + eps)^-1.5; dvarSum holds the
        // factors that differ from value to value.
        double dvar = dvarSum * -0.5 * std::pow(var + kEps, -1.5);
        // The second term is the mean's effect through the variance. sum - m * mean is zero apart
        // from rounding, so the first term decides.
        double dmean = -dyg / std::sqrt(var + kEps) + (sum - m * mean) * (-2.0 / m) * dvar;
        for (int s = 0; s < n; ++s)
            for (int p = 0; p < hw; ++p) {
                size_t i = at(s, c, p);
                // Three paths lead from an input to the loss: directly through its own output,
                // through the variance by 2 * (x - mean) / m, and through the mean by 1 / m.
                ref.mDx[i] = dy[i] * gamma[c] / std::sqrt(var + kEps) + (2.0 * dvar * (x[i] - mean) + dmean) / m;
            }
    }
    return ref;
}

}  // namespace

// 2 samples x 2 channels x 1 x 3. Channel 0 holds 1 ... 6, channel 1 is constant (variance 0: x̂ = 0, Y = beta).
TEST(BatchNormLayerTest, HandFixtureFollowsTheStatedFormulas) {
    const int kTypes[3][2] = {{1, 1}, {0, 0}, {1, 0}};  // memory types of the main and API pools
    for (const int* types : kTypes) {
        SCOPED_TRACE(std::to_string(types[0]) + std::to_string(types[1]));
        BnFixture f(2, 2, 1, 3, 1.f, 0.f, types[0], types[1]);
        const std::vector<float> gamma = {1.5f, 0.5f}, beta = {0.25f, -2.f};
        // Written after initLayer, these replace the 1 and 0 from the constructor. Different
        // values per channel would expose swapped channels.
        writeBlock(f.mLayer.mGamma->mBlock, gamma);
        writeBlock(f.mLayer.mBeta->mBlock, beta);
        const std::vector<float> x = {1, 2, 3, 4, 4, 4, 5, 6, 7, 4, 4, 4};  // NCHW: (s0 c0) (s0 c1) (s1 c0) (s1 c1)
        const std::vector<float> dy = {0.5f, -1.f, 2.f, 1.f, 1.f, 1.f, 0.25f, 3.f, -0.5f, 2.f, 0.f, -1.f};

        std::vector<float> y = runLayerForward(&f.mLayer, x);
        // Channel 0 (1 2 3 5 6 7): mean 4, population variance (9+4+1+1+4+9)/6, x̂ of 1 is -3 / (sqrt(28/6) + eps).
        EXPECT_FLOAT_EQ(readBlock(f.mLayer.mBatchMean->mBlock)[0], 4.f);
        EXPECT_FLOAT_EQ(readBlock(f.mLayer.mBatchVar->mBlock)[0], 28.f / 6.f);
        EXPECT_FLOAT_EQ(readBlock(f.mLayer.mBatchVar->mBlock)[1], 0.f);
        EXPECT_FLOAT_EQ(y[0], 1.5f * (-3.f / (std::sqrt(28.f / 6.f) + 1e-5f)) + 0.25f);
        for (int i : {3, 4, 5, 9, 10, 11}) EXPECT_EQ(y[i], -2.f) << i;
        // The moving statistics start at 0, and the default factor 0.1 weighs the old value, so
        // the first batch enters with 0.9: 0.9 * 4 = 3.6.
        EXPECT_FLOAT_EQ(readBlock(f.mLayer.mMovingMean->mBlock)[0], 0.9f * 4.f);
        EXPECT_FLOAT_EQ(readBlock(f.mLayer.mMovingMean->mBlock)[1], 0.9f * 4.f);
        EXPECT_FLOAT_EQ(readBlock(f.mLayer.mMovingVar->mBlock)[0], 0.9f * 28.f / 6.f);

        BnReference ref = bnReference(x, dy, gamma, beta, 2, 2, 3);
        expectClose(y, ref.mY, 1e-6, "forward");
        std::vector<float> dx = runLayerBackward(&f.mLayer, dy);
        expectClose(dx, ref.mDx, 1e-5, "input delta");
        expectClose(readBlock(f.mLayer.mGammaGrad->mBlock), ref.mDgamma, 1e-6, "gamma gradient");
        expectClose(readBlock(f.mLayer.mBetaGrad->mBlock), ref.mDbeta, 1e-6, "beta gradient");
        // dbeta is the channel sum over the batch size; dgamma is not divided.
        EXPECT_FLOAT_EQ(readBlock(f.mLayer.mBetaGrad->mBlock)[0], (0.5f - 1.f + 2.f + 0.25f + 3.f - 0.5f) / 2.f);
    }
}

TEST(BatchNormLayerTest, RandomShapesFollowTheStatedFormulas) {
    struct Shape {
        int mN, mC, mH, mW;
    };
    // The single-sample shape still has 16 * 17 = 272 values per channel for its statistics, while
    // its beta gradient is divided by 1. The 1 x 1 shape leaves only the three samples to average
    // over.
    const Shape kShapes[] = {{4, 3, 5, 7}, {1, 2, 16, 17}, {3, 1, 1, 1}, {2, 5, 3, 2}};
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(std::to_string(s.mN) + " " + std::to_string(s.mC));
        BnFixture f(s.mN, s.mC, s.mH, s.mW);
        std::vector<float> gamma = randomVector(s.mC, 91u, 0.5f, 2.f), beta = randomVector(s.mC, 92u);
        writeBlock(f.mLayer.mGamma->mBlock, gamma);
        writeBlock(f.mLayer.mBeta->mBlock, beta);
        int count = s.mN * s.mC * s.mH * s.mW;
        std::vector<float> x = randomVector(count, 93u, -2.f, 3.f), dy = randomVector(count, 94u);
        BnReference ref = bnReference(x, dy, gamma, beta, s.mN, s.mC, s.mH * s.mW);
        expectClose(runLayerForward(&f.mLayer, x), ref.mY, 1e-5, "forward");
        expectClose(runLayerBackward(&f.mLayer, dy), ref.mDx, 1e-4, "input delta");
        expectClose(readBlock(f.mLayer.mGammaGrad->mBlock), ref.mDgamma, 1e-4, "gamma gradient");
        expectClose(readBlock(f.mLayer.mBetaGrad->mBlock), ref.mDbeta, 1e-4, "beta gradient");
    }
}

// The inference form normalises with the stored moving statistics and changes neither them nor the batch's.
TEST(BatchNormLayerTest, InferenceFormUsesTheMovingStatisticsAndKeepsThem) {
    BnFixture f(2, 2, 1, 3);
    const std::vector<float> gamma = {1.5f, 0.5f}, beta = {0.25f, -2.f}, movMean = {3.f, -1.f}, movVar = {4.f, 0.25f};
    writeBlock(f.mLayer.mGamma->mBlock, gamma);
    writeBlock(f.mLayer.mBeta->mBlock, beta);
    writeBlock(f.mLayer.mMovingMean->mBlock, movMean);
    writeBlock(f.mLayer.mMovingVar->mBlock, movVar);
    // A marker: a forward pass that still computed batch statistics would overwrite the 7.
    writeBlock(f.mLayer.mBatchMean->mBlock, {7.f, 7.f});
    f.mLayer.setInference(true);
    const std::vector<float> x = {1, 2, 3, 4, 4, 4, 5, 6, 7, -4, 0, 4};
    std::vector<float> y = runLayerForward(&f.mLayer, x);
    for (size_t i = 0; i < x.size(); ++i) {
        // Three positions per channel and two channels per sample: i = 7 gives 7 / 3 = 2, and 2 %
        // 2 is channel 0.
        int c = static_cast<int>(i / 3) % 2;
        // For x = 1 in channel 0 this is about 1.5 * (1 - 3) / 2 + 0.25 = -1.25.
        double want = gamma[c] * (x[i] - movMean[c]) / (std::sqrt(movVar[c]) + kEps) + beta[c];
        EXPECT_NEAR(y[i], want, 1e-5) << i;
    }
    EXPECT_EQ(readBlock(f.mLayer.mMovingMean->mBlock), movMean);
    EXPECT_EQ(readBlock(f.mLayer.mMovingVar->mBlock), movVar);
    EXPECT_EQ(readBlock(f.mLayer.mBatchMean->mBlock), (std::vector<float>{7.f, 7.f}));
    // Switched back, the batch's statistics rule again.
    f.mLayer.setInference(false);
    runLayerForward(&f.mLayer, x);
    EXPECT_FLOAT_EQ(readBlock(f.mLayer.mBatchMean->mBlock)[0], 4.f);
}

// Away from a zero variance, eps placed differently changes little: the delta is close to the numeric one.
TEST(BatchNormLayerTest, InputDeltaIsNearTheNumericDerivative) {
    BnFixture f(3, 2, 2, 3);
    writeBlock(f.mLayer.mGamma->mBlock, {1.5f, -0.75f});
    std::vector<float> x = randomVector(3 * 2 * 2 * 3, 95u);
    GradCheck cfg;
    cfg.mStep = 1e-3f;
    // The backward puts eps in another place than the forward, so the two derivatives cannot agree
    // exactly and the tolerance has to leave room for that.
    cfg.mTol = 2e-3f;
    checkGradient(
        "BN input delta", x, static_cast<int>(x.size()), cfg,
        [&](const std::vector<float>& in, std::vector<float>& y) { y = runLayerForward(&f.mLayer, in); },
        [&](const std::vector<float>& dy, std::vector<float>& dx) {
            dx = runLayerBackward(&f.mLayer, dy);
            // updateWeight, which would empty the gradient blocks, is not called in this test, so
            // the callback releases them itself.
            releaseBlock(f.mLayer.mGammaGrad->mBlock);
            releaseBlock(f.mLayer.mBetaGrad->mBlock);
        });
}

TEST(BatchNormLayerTest, UpdateMovesBothArraysAndEmptiesTheGradients) {
    BnFixture f(2, 2, 2, 2, 1.f, 0.f);
    runLayerForward(&f.mLayer, randomVector(16, 96u));
    runLayerBackward(&f.mLayer, randomVector(16, 97u, -0.2f, 0.2f));
    // The gradients have to be copied before updateWeight, which leaves their blocks without data.
    std::vector<float> dg = readBlock(f.mLayer.mGammaGrad->mBlock), db = readBlock(f.mLayer.mBetaGrad->mBlock);
    f.mLayer.updateWeight();
    std::vector<float> g = readBlock(f.mLayer.mGamma->mBlock), b = readBlock(f.mLayer.mBeta->mBlock);
    for (int c = 0; c < 2; ++c) {
        // The expected step is the gradient times the 0.1 in the fixture's update parameters,
        // taken from the starting values gamma = 1 and beta = 0.
        EXPECT_FLOAT_EQ(g[c], 1.f - dg[c] * 0.1f);
        EXPECT_FLOAT_EQ(b[c], 0.f - db[c] * 0.1f);
    }
    EXPECT_EQ(f.mLayer.mGammaGrad->mBlock->mData, nullptr);
    EXPECT_EQ(f.mLayer.mBetaGrad->mBlock->mData, nullptr);
    EXPECT_EQ(f.mLayer.mUpdateCount, 1);
}

using BnWeightFileTest = WeightFileFixture;

// gamma, beta, moving mean, moving variance * m / (m - 1); m = n*H*W = 1 stores the variance unchanged.
TEST_F(BnWeightFileTest, RecordLayoutRoundTripAndChangedChannels) {
    struct Case {
        int mN, mH, mW;
        float mFactor;
    };
    // 2 * 1 * 3 = 6 values per channel give the factor 6 / 5. With a single value, m - 1 would be
    // 0, so the factor is 1 and no division by zero reaches the file.
    const Case kCases[] = {{2, 1, 3, 6.f / 5.f}, {1, 1, 1, 1.f}};
    for (const Case& t : kCases) {
        SCOPED_TRACE(t.mN * t.mH * t.mW);
        BnFixture f(t.mN, 2, t.mH, t.mW);
        writeBlock(f.mLayer.mGamma->mBlock, {1.5f, 2.5f});
        writeBlock(f.mLayer.mBeta->mBlock, {-1.f, 0.5f});
        writeBlock(f.mLayer.mMovingMean->mBlock, {0.25f, 0.75f});
        writeBlock(f.mLayer.mMovingVar->mBlock, {2.f, 3.f});
        // A failed ASSERT inside a helper only leaves the helper; this wrapper ends the test as
        // well, so no missing record is read afterwards.
        ASSERT_NO_FATAL_FAILURE(saveLayerWeights(&f.mLayer));
        std::vector<WeightFileRecord> records = readWeightRecords(mName);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].mId, f.mLayer.mLayerId);
        EXPECT_EQ(records[0].mType, 10);
        const std::vector<float>& record = records[0].mValues;
        // Four arrays of two channels make 8 floats, each array whole before the next. Only the
        // last one is scaled: 2 * 6 / 5 = 2.4.
        const std::vector<float> want = {1.5f, 2.5f, -1.f, 0.5f, 0.25f, 0.75f, 2.f * t.mFactor, 3.f * t.mFactor};
        ASSERT_EQ(record.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) EXPECT_FLOAT_EQ(record[i], want[i]) << i;

        // A second layer starts from gamma 1 and beta 0, so the values found in it can only come
        // from the file.
        BnFixture loaded(t.mN, 2, t.mH, t.mW);
        EXPECT_EQ(loadLayerWeights(&loaded.mLayer), "");
        EXPECT_EQ(readBlock(loaded.mLayer.mGamma->mBlock), (std::vector<float>{1.5f, 2.5f}));
        EXPECT_EQ(readBlock(loaded.mLayer.mBeta->mBlock), (std::vector<float>{-1.f, 0.5f}));
        EXPECT_EQ(readBlock(loaded.mLayer.mMovingMean->mBlock), (std::vector<float>{0.25f, 0.75f}));
        // The variance is taken as stored, 2.4 and 3.6 in the first case, and the factor is not
        // divided out again.
        EXPECT_EQ(readBlock(loaded.mLayer.mMovingVar->mBlock), (std::vector<float>{want[6], want[7]}));
    }
    // Three channels need 12 floats, but the record under the same ID 5 holds 8. The load then
    // falls back to the constructor's gamma and beta and reports it in the returned text, which is
    // empty after a successful load. The 9s written first prove that the blocks really are reset.
    BnFixture wider(1, 3, 1, 1, 0.5f, 0.125f);
    writeBlock(wider.mLayer.mGamma->mBlock, {9.f, 9.f, 9.f});
    EXPECT_EQ(loadLayerWeights(&wider.mLayer), "BN.5 re Init Weight\r\n");
    EXPECT_EQ(readBlock(wider.mLayer.mGamma->mBlock), std::vector<float>(3, 0.5f));
    EXPECT_EQ(readBlock(wider.mLayer.mBeta->mBlock), std::vector<float>(3, 0.125f));
}

// The configured eps under the root, in training and in the inference form, and the configured weight of
// the old moving statistics.
TEST(BatchNormLayerTest, EpsUnderTheRootAndTheMovingFactorFollowTheConfiguration) {
    // Type code 10 and ID 5, then the float keys, then the integer keys. The numbers after desc in
    // the next line are n, C, H and W, here 4 values in one channel.
    LayerDesc desc = layerDesc(10, 5, {{"eps", 0.5f}, {"movingFactor", 0.75f}}, {{"epsInSqrt", 1}});
    BuiltLayer<BatchNormLayer> built(desc, 2, 1, 1, 2);
    BatchNormLayer& bn = *built.mLayer;
    EXPECT_EQ(bn.mEpsPlace, BnEpsPlace::UnderRoot);
    const std::vector<float> x = {1, 3, 5, 7};  // mean 4, population variance 5
    std::vector<float> y = runLayerForward(&bn, x);
    // For x = 1 this is -3 / sqrt(5.5), about -1.279. With eps added to the deviation it would be
    // about -1.097, far outside the tolerance.
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(y[i], (x[i] - 4.0) / std::sqrt(5.0 + 0.5), 1e-6) << i;
    // The new batch weighs 1 - 0.75 against the zero start.
    EXPECT_FLOAT_EQ(readBlock(bn.mMovingMean->mBlock)[0], 0.25f * 4.f);
    EXPECT_FLOAT_EQ(readBlock(bn.mMovingVar->mBlock)[0], 0.25f * 5.f);

    // Chosen so that 3.5 + 0.5 = 4 has the exact root 2: x = 1 gives (1 - 2) / 2 = -0.5.
    writeBlock(bn.mMovingMean->mBlock, {2.f});
    writeBlock(bn.mMovingVar->mBlock, {3.5f});
    bn.setInference(true);
    y = runLayerForward(&bn, x);
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(y[i], (x[i] - 2.0) / std::sqrt(3.5 + 0.5), 1e-6) << i;
}

TEST(BatchNormLayerTest, DefaultsKeepEpsOnTheDeviation) {
    BuiltLayer<BatchNormLayer> built(layerDesc(10, 5), 2, 1, 1, 2);
    EXPECT_EQ(built.mLayer->mEpsPlace, BnEpsPlace::OnDeviation);
    EXPECT_FLOAT_EQ(built.mLayer->mEps, 1e-5f);
    // This is the weight of the old statistics; the hand fixture relies on it when it expects 0.9
    // times the batch value.
    EXPECT_FLOAT_EQ(built.mLayer->mMovingFactor, 0.1f);
}

TEST(BatchNormLayerDeathTest, UnusableEpsAndMovingFactorAreRefused) {
    // The values are refused inside createLayer, before any shape is known. By the messages the
    // bounds themselves are allowed: eps may be 0, and movingFactor 0 or 1.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            createLayer(layerDesc(10, 5, {{"eps", -1.f}}), {});
        },
        ::testing::ExitedWithCode(1), "BN layer 5: eps -1 must be at least 0");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            createLayer(layerDesc(10, 5, {{"movingFactor", 1.5f}}), {});
        },
        ::testing::ExitedWithCode(1), "BN layer 5: movingFactor 1.5 must lie in 0 .. 1");
}
