/*
 * Checks the momentum update of weights and the stepwise decay of the learning rate. One step
 * first makes the new velocity from gradient, old velocity and weight decay, then moves the weight
 * against it by the learning rate. Weights and velocities are updated in place, while gradients
 * are only read. The main test demands equal bits, so the order of roundings is part of what is
 * checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "backend/SgdMomentum.h"

namespace {

bool sameBits(float a, float b) { return memcmp(&a, &b, sizeof(float)) == 0; }

TEST(SgdMomentumTest, StepMatchesTheFusedFormula) {
    const float lambda = 0.0005f, alpha = 0.9f, lr = 0.01f;
    for (int n : {1, 255, 256, 257, 100003}) {
        SCOPED_TRACE(n);
        std::vector<float> W(static_cast<size_t>(n)), V(static_cast<size_t>(n)), G(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            W[static_cast<size_t>(i)] = 0.01f * static_cast<float>(i % 97) - 0.4f;
            V[static_cast<size_t>(i)] = 0.003f * static_cast<float>(i % 31) - 0.05f;
            G[static_cast<size_t>(i)] = 0.02f * static_cast<float>(i % 17) - 0.15f;
        }
        // The step overwrites W and V, so the expected values are worked out from copies.
        std::vector<float> W0 = W, V0 = V, G0 = G;
        sgdMomentumStep(W.data(), V.data(), G.data(), lambda, alpha, lr, n);
        for (int i = 0; i < n; ++i) {
            size_t k = static_cast<size_t>(i);
            // alpha*V and lambda*W summed with a single rounding: exact in double, then rounded once.
            float fused = static_cast<float>(static_cast<double>(alpha) * V0[k] + static_cast<double>(lambda * W0[k]));
            // The gradient is added last, with a rounding of its own. For i = 0: -0.045 - 0.0002 =
            // -0.0452, then v = -0.1952 and the weight goes from -0.4 to about -0.39805.
            float v = G0[k] + fused;
            ASSERT_TRUE(sameBits(V[k], v)) << i;
            ASSERT_TRUE(sameBits(W[k], W0[k] - v * lr)) << i;
            ASSERT_EQ(G[k], G0[k]);
        }
    }
}

TEST(SgdMomentumTest, PlainDescentWithoutMomentumOrDecay) {
    std::vector<float> W = {1.0f, -2.0f, 0.5f}, V = {0.7f, -0.2f, 9.0f}, G = {0.5f, 0.25f, -1.0f};
    // With both factors 0 the old velocity drops out, even the 9.0, and V equals G exactly.
    sgdMomentumStep(W.data(), V.data(), G.data(), 0.0f, 0.0f, 0.1f, 3);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(V[i], G[i]);
    EXPECT_EQ(W[0], 1.0f - 0.5f * 0.1f);
    EXPECT_EQ(W[1], -2.0f - 0.25f * 0.1f);
    EXPECT_EQ(W[2], 0.5f + 1.0f * 0.1f);
}

TEST(SgdMomentumTest, ZeroGradientStillShrinksThroughDecay) {
    std::vector<float> W = {2.0f, -4.0f}, V = {0.0f, 0.0f}, G = {0.0f, 0.0f};
    sgdMomentumStep(W.data(), V.data(), G.data(), 0.1f, 0.9f, 0.5f, 2);
    // Decay alone gives a velocity of 0.1 * 2 = 0.2, so the weight falls to 1.9; the negative
    // weight likewise moves toward zero, to -3.8.
    EXPECT_FLOAT_EQ(W[0], 2.0f - 0.5f * 0.2f);
    EXPECT_FLOAT_EQ(W[1], -4.0f + 0.5f * 0.4f);
}

TEST(SgdMomentumTest, NegativeCountWritesNothing) {
    float W = 1.0f, V = 1.0f, G = 1.0f;
    // A count of 1 would make V 2 and W 0, so any write would show.
    sgdMomentumStep(&W, &V, &G, 0.1f, 0.9f, 0.5f, 0);
    sgdMomentumStep(&W, &V, &G, 0.1f, 0.9f, 0.5f, -3);
    EXPECT_EQ(W, 1.0f);
    EXPECT_EQ(V, 1.0f);
}

TEST(SgdMomentumTest, StepDecayedRate) {
    struct RateCase {
        float mLearnRate, mDecay;
        int mStep, mCount;
        float mExpect;
    };
    const RateCase kRates[] = {
        {0.1f, 0.5f, 100, 0, 0.1f},     {0.1f, 0.5f, 100, 99, 0.1f},    {0.1f, 0.5f, 100, 100, 0.05f},
        {0.1f, 0.5f, 100, 199, 0.05f},  {0.1f, 0.5f, 100, 200, 0.025f}, {0.1f, 0.5f, 0, 100000, 0.1f},
        {0.1f, 0.5f, -7, 100000, 0.1f},
    };
    for (const RateCase& t : kRates) {
        SCOPED_TRACE(testing::Message() << t.mStep << " " << t.mCount);
        // The integer division makes the rate a staircase: 199 / 100 is 1 and 200 / 100 is 2. A
        // step of 0 or below keeps the rate unchanged and avoids the division.
        float expect =
            t.mStep > 0 ? powf(t.mDecay, static_cast<float>(t.mCount / t.mStep)) * t.mLearnRate : t.mLearnRate;
        float got = stepDecayedRate(t.mLearnRate, t.mDecay, t.mStep, t.mCount);
        EXPECT_EQ(got, expect);
        EXPECT_FLOAT_EQ(got, t.mExpect);
    }
}

}  // namespace
