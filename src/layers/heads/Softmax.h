#pragma once
// Host softmax and class-loss helpers, shared by the classification and detection heads. Every exponential
// is powf(2.71828f, x): the base is that float constant, not e and not expf. Loss type 0 is softmax
// cross-entropy, type 1 focal loss (weight 0.25, exponent 2).

// Index of the first largest value (ties keep the lowest index); 0 when count < 2.
int argMax(const float* values, int count);
// Replaces the values by their softmax and returns argMax of the result; null or count < 2: unchanged, 0.
int softmaxInPlace(float* values, int count);
// Probability of element k under the softmax of values (unchanged); 1 for null or count < 2.
float softmaxProb(const float* values, int count, int k);
// Loss of one sample whose true class has probability p.
float softmaxLoss(int type, float p, float scale);
// Derivative of that loss with respect to the score of class j; t is the true class.
float softmaxLossDelta(int type, int j, int t, float pT, float pJ, float scale);
// Loss of one sample from its raw scores (unchanged); the exponential sum starts at 1e-5.
float softmaxLogitLoss(int type, const float* values, int count, int t, float scale);
