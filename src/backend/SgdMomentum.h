#pragma once
// V[i] = G[i] + fmaf(alpha, V[i], lambda * W[i]); W[i] = W[i] - V[i] * lr. Fixed launch, no checks.
void sgdMomentumStep(float* W, float* V, const float* G, float lambda, float alpha, float lr, int n);

// Scales G in place by limit / norm unless limit >= norm (so a NaN norm scales too). scratch holds
// reduceBlocks(n) floats, result one float; both may be device memory.
void clipGradNorm(float* G, int n, float limit, float* scratch, float* result);
// The same with the backend's own scratch (device-accessible in every build): for callers whose pool is full.
void clipGradNormOwnScratch(float* G, int n, float limit);

// powf(lrDecay, updateCount / lrStep) * learnRate when lrStep > 0, else learnRate.
float stepDecayedRate(float learnRate, float lrDecay, int lrStep, int updateCount);
