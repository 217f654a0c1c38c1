/*
 * Runs MultiRegressLayer through whole training steps and checks the loss it reports and the delta
 * it sends back for the RMSE, MSE and MAE kinds. RegressFixture::step carries targets and
 * predictions through forward and backward; the tests then read the loss from the layer and
 * compare the returned delta with hand-worked values or finite differences. The delta leaves out
 * averaging factors that the loss contains, so the finite-difference test scales one to match the
 * other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "layers/heads/MultiRegressLayer.h"
#include "support/GradCheck.h"
#include "support/LayerDescs.h"
#include "support/LayerRig.h"

namespace {

struct RegressFixture {
    RegressFixture(int n, int c, int lostFun, int mainType = 1)
        : mRig(1 << 20, 1, mainType, mainType), mLayer(lostFun, 0, 0) {
        setLayerIdentity(&mLayer, "REGRESS", 4);
        mRig.attach(&mLayer);
        mLayer.setInputShape(n, c, 1, 1);
        mLayer.initLayer();
    }
    std::vector<float> step(const std::vector<float>& x, const std::vector<float>& targets) {
        BatchTargets rows;
        rows.mRows = targets.data();
        // Targets are a flat array of mOutC values per sample, so 6 values with 2 outputs make 3
        // rows; rows points into the caller's vector, which has to stay alive for the step.
        rows.mCount = static_cast<int>(targets.size()) / mLayer.mOutC;
        mLayer.takeTargets(rows);
        std::vector<float> y = runLayerForward(&mLayer, x);
        EXPECT_EQ(y, x);
        EXPECT_EQ(readBlock(mLayer.mPredictions->mBlock), x);
        // No output delta is set beforehand: the head starts the gradient itself from predictions
        // and targets. The result is read before freeBackwardBuf() gives the buffer up.
        mLayer.backward();
        std::vector<float> dx = layerInDelta(&mLayer);
        mLayer.freeBackwardBuf();
        return dx;
    }
    LayerRig mRig;
    MultiRegressLayer mLayer;
};

struct LossCase {
    int mLostFun;
    std::vector<float> mPred, mTarget;
    float mLoss;
    std::vector<float> mDelta;
};

TEST(MultiRegressLayerTest, LossesAndDeltasOfOneSample) {
    const float r5 = std::sqrt(5.f);
    // The sample loss averages over its 2 values: errors 1 and 3 give (1 + 9) / 2 = 5 for MSE, the
    // root of that for RMSE and (1 + 3) / 2 = 2 for MAE.
    const LossCase kCases[] = {
        {kLostFunRmse, {1.f, 3.f}, {0.f, 0.f}, r5, {1.f / r5, 3.f / r5}},
        {kLostFunMse, {1.f, 3.f}, {0.f, 0.f}, 5.f, {1.f, 3.f}},
        {kLostFunMae, {1.f, 3.f}, {0.f, 0.f}, 2.f, {1.f, 1.f}},
        {kLostFunMae, {0.5f, 0.f}, {0.5f, 1.f}, 0.5f, {1.f, -1.f}},    // equal: +1; target above: -1
        {kLostFunRmse, {0.5f, 2.f}, {0.5f, 2.f}, 0.f, {0.f, 0.f}},     // exact prediction: no 0 / 0
        {kLostFunMse, {0.5f, 2.f}, {0.5f, 2.f}, 0.f, {0.f, 0.f}},
    };
    for (const LossCase& t : kCases) {
        SCOPED_TRACE(t.mLostFun);
        RegressFixture f(1, 2, t.mLostFun);
        std::vector<float> dx = f.step(t.mPred, t.mTarget);
        EXPECT_NEAR(f.mLayer.mLoss, t.mLoss, 1e-6f);
        for (int j = 0; j < 2; ++j) {
            ASSERT_FALSE(std::isnan(dx[j]));
            EXPECT_NEAR(dx[j], t.mDelta[j], 1e-6f);
        }
    }
}

// The reported loss is the mean of the sample losses; a sample predicted exactly adds 0 and gets delta 0.
TEST(MultiRegressLayerTest, BatchLossIsTheMeanOfSampleLosses) {
    RegressFixture f(3, 2, kLostFunRmse);
    std::vector<float> dx = f.step({1.f, 3.f, 2.f, 2.f, 0.f, 4.f}, {0.f, 0.f, 2.f, 2.f, 0.f, 0.f});
    EXPECT_NEAR(f.mLayer.mLoss, (std::sqrt(5.f) + 0.f + std::sqrt(8.f)) / 3.f, 1e-6f);
    EXPECT_EQ(f.mLayer.batchLoss(), f.mLayer.mLoss);  // what the training step reports
    EXPECT_EQ(dx[2], 0.f);
    EXPECT_EQ(dx[3], 0.f);
    EXPECT_NEAR(dx[5], 4.f / std::sqrt(8.f), 1e-6f);
}

// The deltas are the derivative of the reported loss times a known factor: no 1/n, no 1/C, no 2.
TEST(MultiRegressLayerTest, GradientsMatchFiniteDifferences) {
    struct GradCase {
        int mLostFun, mN, mC, mMainType;
        // It is n * C for RMSE and MAE, and n * C / 2 for MSE because squaring brings in a 2: 4 *
        // 2 = 8 for the second case, 3 * 3 / 2 = 4.5 for the fourth.
        float mFactor;  // delta = factor * dLoss / dPrediction
    };
    const GradCase kCases[] = {
        {kLostFunRmse, 1, 3, 1, 3.f},       {kLostFunRmse, 4, 2, 0, 8.f}, {kLostFunMse, 1, 4, 1, 2.f},
        {kLostFunMse, 3, 3, 0, 4.5f},       {kLostFunMae, 2, 3, 1, 6.f},
    };
    for (const GradCase& t : kCases) {
        SCOPED_TRACE(t.mLostFun * 100 + t.mN * 10 + t.mC);
        RegressFixture f(t.mN, t.mC, t.mLostFun, t.mMainType);
        const int count = t.mN * t.mC;
        std::vector<float> targets(count, 0.f);
        // Predictions kept away from their targets so that MAE's kink is out of reach.
        std::vector<float> x = randomVector(count, 51u);
        for (float& v : x) v = v < 0.f ? v - 0.2f : v + 0.2f;
        std::vector<float> delta;
        GradCheck cfg;
        cfg.mStep = 1e-3f;
        cfg.mParamScale = t.mFactor;
        // The second lambda reuses the delta of the latest forward call, so that call must have
        // been made at the unshifted x.
        checkGradient(
            "regression delta", x, 1, cfg,
            [&](const std::vector<float>& in, std::vector<float>& loss) {
                delta = f.step(in, targets);
                loss[0] = f.mLayer.mLoss;
            },
            [&](const std::vector<float>& dy, std::vector<float>& dx) {
                dx = delta;
                for (float& v : dx) v *= dy[0];
            });
    }
}

}  // namespace
