#pragma once
// Numeric gradient check: central differences in double precision against a backward pass.
#include <functional>
#include <vector>

struct GradCheck {
    float mStep = 1e-2f;        // finite-difference step h
    float mTol = 1e-3f;         // pass when |a - n| <= tol * max(1, |a|, |n|)
    float mKink = 0.f;          // inputs within mKinkRange of mKink are skipped (ReLU at 0, ...)
    float mKinkRange = -1.f;    // < 0: no kink band
    float mParamScale = 1.f;    // the backward's gradient is this times the true derivative (1/n for batch means)
};

using GradFn = std::function<void(const std::vector<float>&, std::vector<float>&)>;

// Objective L = sum_i r_i * y_i with fixed pseudo-random r in [-1, 1]. runForward(x, y) computes y (outCount
// floats) from x and must reseed any random state; runBackward(dy, dx) starts from the state the last
// runForward left and writes dL/dx (x.size() floats) given dy = r. Reports each mismatch as a gtest failure
// naming label and index; returns the number of mismatches.
int checkGradient(const char* label, std::vector<float>& x, int outCount, const GradCheck& cfg,
                  const GradFn& runForward, const GradFn& runBackward);

// Each got[i] within tol * max(1, |want[i]|) of the reference value want[i] (a gtest failure per element).
void expectClose(const std::vector<float>& got, const std::vector<double>& want, double tol, const char* what);

// Reproducible test data in [lo, hi] (own generator, so tests never disturb the system's).
std::vector<float> randomVector(int count, unsigned seed, float lo = -1.f, float hi = 1.f);
