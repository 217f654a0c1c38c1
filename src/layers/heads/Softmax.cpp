/*
 * Turns raw scores into probabilities and evaluates the class loss and its derivative by score.
 * Both softmax functions shift the scores by their maximum first; the loss functions take the
 * resulting probabilities, except softmaxLogitLoss, which hands raw scores to scoresLogitLoss.
 */
#include "layers/heads/Softmax.h"

#include <cmath>

#include "backend/DetectionRoutines.h"

static float expBase(float x) { return powf(2.71828f, x); }

int argMax(const float* values, int count) {
    if (values == nullptr || count < 2) return 0;
    int best = 0;
    for (int k = 1; k < count; ++k) {
        if (values[k] > values[best]) best = k;
    }
    return best;
}

int softmaxInPlace(float* values, int count) {
    if (values == nullptr || count < 2) return 0;
    float m = values[argMax(values, count)];
    float s = 0.0f;
    for (int k = 0; k < count; ++k) {
        // The shift makes the largest term 1, so no power overflows and s is at least 1: scores
        // 1000 and 998 give terms 1 and 0.135, hence 0.881 and 0.119.
        values[k] = expBase(values[k] - m);
        s += values[k];
    }
    for (int k = 0; k < count; ++k) values[k] /= s;
    return argMax(values, count);
}

float softmaxProb(const float* values, int count, int k) {
    if (values == nullptr || count < 2) return 1.0f;
    float m = values[argMax(values, count)];
    float s = 0.0f;
    for (int i = 0; i < count; ++i) s += expBase(values[i] - m);
    return expBase(values[k] - m) / s;
}

float softmaxLoss(int type, float p, float scale) {
    // p must be above 0, or the logarithm is not finite.
    float l = logf(p);
    if (type == 0) return -l * scale;
    float q = 1.0f - p;
    return -0.25f * (q * q) * l * scale;
}

float softmaxLossDelta(int type, int j, int t, float pT, float pJ, float scale) {
    if (type == 0) return j == t ? (pT - 1.0f) * scale : pJ * scale;
    float q = 1.0f - pT;
    // Factor shared by both focal derivatives. For pT = 0.5 it is 0.5 + 0.693 = 1.193; with two
    // classes the deltas are then -0.0746 for t and 0.0746 for the other, which sum to 0.
    float k = q - 2.0f * pT * logf(pT);
    // The powers of q are taken in double and narrowed before they enter the float products.
    if (j == t) {
        float q2 = static_cast<float>(std::pow(static_cast<double>(q), 2.0));
        return -0.25f * q2 * k * scale;
    }
    float q1 = static_cast<float>(std::pow(static_cast<double>(q), 1.0));
    return 0.25f * pJ * q1 * k * scale;
}

float softmaxLogitLoss(int type, const float* values, int count, int t, float scale) {
    return scoresLogitLoss(type, values, count, t, scale);
}
