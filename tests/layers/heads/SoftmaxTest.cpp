/*
 * Pins the softmax functions to small score arrays in plain memory, with no layer or pool
 * involved. The forward pass is compared exactly with a sum worked out in the test, the losses
 * within a tolerance. Later tests chain the functions: probabilities from softmaxProb or
 * softmaxInPlace go into softmaxLoss and softmaxLossDelta, so a mistake in the forward pass shows
 * there too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "layers/heads/Softmax.h"

namespace {

struct ArgMaxCase {
    std::vector<float> mValues;
    int mCount;
    int mIndex;
};

TEST(SoftmaxTest, ArgMaxTakesTheFirstLargest) {
    // The last row holds {1, 9} but passes a count of 1, so the 9 lies outside the range and index
    // 0 is expected.
    const ArgMaxCase kCases[] = {
        {{1.f, 3.f, 3.f, 2.f}, 4, 1}, {{5.f, 5.f}, 2, 0}, {{-1.f, -0.5f}, 2, 1}, {{9.f}, 1, 0}, {{1.f, 9.f}, 1, 0},
    };
    for (const ArgMaxCase& t : kCases) EXPECT_EQ(argMax(t.mValues.data(), t.mCount), t.mIndex);
    EXPECT_EQ(argMax(nullptr, 3), 0);
}

TEST(SoftmaxTest, SoftmaxUsesTheFloatBase) {
    std::vector<float> v = {0.5f, -1.f, 2.f};
    std::vector<float> raw = v;
    float m = 2.f;
    float e[3];
    float s = 0.f;
    for (int k = 0; k < 3; ++k) {
        // The comparison below is exact, so this must use the same float base, the same
        // subtraction of the maximum and the same order of summing. std::exp would differ in the
        // last bits.
        e[k] = powf(2.71828f, raw[k] - m);
        s += e[k];
    }
    EXPECT_EQ(softmaxInPlace(v.data(), 3), 2);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(v[k], e[k] / s);
        EXPECT_EQ(softmaxProb(raw.data(), 3, k), e[k] / s);
    }
}

TEST(SoftmaxTest, DegenerateInputsAreLeftAlone) {
    float one = 4.f;
    EXPECT_EQ(softmaxInPlace(&one, 1), 0);
    EXPECT_EQ(one, 4.f);
    EXPECT_EQ(softmaxInPlace(nullptr, 4), 0);
    EXPECT_EQ(softmaxProb(&one, 1, 0), 1.f);
    EXPECT_EQ(softmaxProb(nullptr, 3, 1), 1.f);
}

TEST(SoftmaxTest, LossesOfOneSample) {
    struct LossCase {
        int mType;
        float mP;
        float mScale;
        float mLoss;
    };
    // Type 1 scales the log by 0.25 * (1 - p)^2: for p = 0.25 that is 0.25 * 0.5625 * log 4, about
    // 0.195.
    const LossCase kCases[] = {
        {0, 0.25f, 1.f, std::log(4.f)},
        {0, 0.5f, 2.f, 2.f * std::log(2.f)},
        {1, 0.25f, 1.f, 0.25f * 0.5625f * std::log(4.f)},
        {1, 1.f, 1.f, 0.f},
    };
    for (const LossCase& t : kCases) {
        SCOPED_TRACE(t.mType * 10 + t.mP);
        EXPECT_NEAR(softmaxLoss(t.mType, t.mP, t.mScale), t.mLoss, 1e-6f);
    }
}

// softmaxLogitLoss equals softmaxLoss of the softmax probability up to the 1e-5 in the exponential sum.
TEST(SoftmaxTest, LogitLossAgreesWithProbabilityLoss) {
    std::vector<float> v = {0.3f, -0.7f, 1.1f, 0.f};
    for (int type = 0; type < 2; ++type) {
        for (int t = 0; t < 4; ++t) {
            float p = softmaxProb(v.data(), 4, t);
            EXPECT_NEAR(softmaxLogitLoss(type, v.data(), 4, t, 1.5f), softmaxLoss(type, p, 1.5f), 1e-4f);
        }
    }
    // The scores must come out of softmaxLogitLoss unchanged.
    EXPECT_EQ(v, (std::vector<float>{0.3f, -0.7f, 1.1f, 0.f}));
}

// The delta is the derivative of the loss with respect to the scores (finite differences in double).
TEST(SoftmaxTest, LossDeltaIsTheDerivative) {
    const std::vector<float> scores = {0.2f, -0.4f, 0.9f, 0.1f, -1.3f};
    const int c = static_cast<int>(scores.size());
    for (int type = 0; type < 2; ++type) {
        for (int t = 0; t < c; ++t) {
            SCOPED_TRACE(type * 10 + t);
            auto loss = [&](const std::vector<double>& z) {
                double m = z[0];
                for (double v : z) m = std::max(m, v);
                double s = 0.0;
                for (double v : z) s += std::exp(v - m);
                double p = std::exp(z[t] - m) / s;
                double l = std::log(p);
                return type == 0 ? -l : -0.25 * (1 - p) * (1 - p) * l;
            };
            std::vector<float> prob = scores;
            softmaxInPlace(prob.data(), c);
            for (int j = 0; j < c; ++j) {
                std::vector<double> zp(scores.begin(), scores.end()), zm = zp;
                zp[j] += 1e-4;
                zm[j] -= 1e-4;
                // A central difference with step 1e-4 on either side, hence the division by 2e-4.
                // In float, rounding would swamp so small a difference.
                double numeric = (loss(zp) - loss(zm)) / 2e-4;
                EXPECT_NEAR(softmaxLossDelta(type, j, t, prob[t], prob[j], 1.f), numeric, 2e-4);
            }
        }
    }
}

}  // namespace
