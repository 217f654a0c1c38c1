#pragma once
// Host routines of channel dropout on raw NCHW arrays: one keep/drop value per channel, shared by every sample
// and position.

// The keep threshold t = keepProb * 1000 truncated; channel c is kept (mask 1) when vornRand() % 999 < t, drawn
// for c = 0 ... C - 1 in order from the generator's current state.
void drawChannelMask(float* mask, int C, float keepProb);
// y = x * mask[c] / keepProb (the factor formed once per channel).
void dropoutForward(float* y, const float* x, const float* mask, float keepProb, int n, int C, int HW);
// dx = dy * mask[c]: a kept channel passes dy unscaled.
void dropoutBackward(float* dx, const float* dy, const float* mask, int n, int C, int HW);
