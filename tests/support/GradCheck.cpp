/*
 * Checks a backward pass by nudging one input at a time and comparing the change of a weighted
 * output sum with the analytic gradient. The forward and backward callbacks share the layer's
 * state, so their order matters. Test data and objective weights come from the same small seeded
 * generator.
 */
#include "support/GradCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

std::vector<float> randomVector(int count, unsigned seed, float lo, float hi) {
    std::vector<float> values(count);
    unsigned state = seed * 2654435761u + 12345u;
    for (float& v : values) {
        state = state * 1664525u + 1013904223u;
        // Uses the upper 24 bits of the state, as the low bits of such a generator repeat quickly;
        // both lo and hi can occur.
        v = lo + (hi - lo) * static_cast<float>((state >> 8) & 0xFFFFFF) / static_cast<float>(0xFFFFFF);
    }
    return values;
}

static double objective(const std::vector<float>& y, const std::vector<float>& r) {
    double sum = 0.0;
    for (size_t i = 0; i < y.size(); ++i) sum += static_cast<double>(r[i]) * y[i];
    return sum;
}

int checkGradient(const char* label, std::vector<float>& x, int outCount, const GradCheck& cfg,
                  const GradFn& runForward, const GradFn& runBackward) {
    std::vector<float> r = randomVector(outCount, 7919u);
    std::vector<float> y(outCount);
    std::vector<float> analytic(x.size());
    runForward(x, y);
    // The backward pass must run before the probes, whose forwards replace the state it reads.
    runBackward(r, analytic);

    int mismatches = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        float original = x[i];
        if (cfg.mKinkRange >= 0.f && std::fabs(original - cfg.mKink) <= cfg.mKinkRange) continue;
        x[i] = original + cfg.mStep;
        runForward(x, y);
        double plus = objective(y, r);
        x[i] = original - cfg.mStep;
        runForward(x, y);
        double minus = objective(y, r);
        // Restored so that each probe changes one element only.
        x[i] = original;
        double numeric = (plus - minus) / (2.0 * cfg.mStep);
        // A batch mean over 4 has scale 0.25, so a reported 0.5 is compared as 2.0.
        double got = analytic[i] / cfg.mParamScale;
        double scale = std::max({1.0, std::fabs(got), std::fabs(numeric)});
        if (std::fabs(got - numeric) > cfg.mTol * scale) {
            ++mismatches;
            ADD_FAILURE() << label << ": element " << i << " backward " << got << " numeric " << numeric;
        }
    }
    runForward(x, y);  // leave the layer in the state of the unperturbed input
    return mismatches;
}

void expectClose(const std::vector<float>& got, const std::vector<double>& want, double tol, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tol * std::max(1.0, std::fabs(want[i]))) << what << " element " << i;
}
