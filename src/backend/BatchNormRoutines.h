#pragma once
// Batch normalisation over C channels of m = n*hw values each, walked in place on NCHW arrays (x, y, x̂, dy,
// dx are all NCHW). Formulas as in kernels/BatchNormKernels.h; the sums are those of a CNHW copy.

// Batch mean and population variance of x. scratch holds C * reduceBlocks(n*hw) floats.
void bnBatchStats(float* mean, float* var, const float* x, float* scratch, int n, int C, int hw);
// y = gamma * x̂ + beta with x̂ = (x - mean) / (sqrt(var) + eps), or / sqrt(var + eps) when epsUnderRoot,
// from the given mean and var.
void bnCompYTrain(float* y, float* xhat, const float* x, const float* mean, const float* var, const float* gamma,
                  const float* beta, int n, int C, int hw, float eps, bool epsUnderRoot = false);
// Moving statistics: the new batch weighs 1 - factor.
void bnUpdateMovingStats(float* movingMean, float* movingVar, const float* mean, const float* var, int C,
                         float factor);
// Floats of bnCompD's partial table: three per channel and reduction block.
int bnDeltaPartialFloats(int n, int C, int hw);
// dx. work holds 4*C floats (dvar, dmean, sum of dY, sum of x), partial bnDeltaPartialFloats(n, C, hw).
void bnCompD(float* dx, const float* dy, const float* x, const float* mean, const float* var, const float* gamma,
             float* work, float* partial, int n, int C, int hw, float eps);
// Per-channel sums of dy (into dBeta) and of dy * x̂ (into dGamma) in one read. partial holds
// 2 * C * reduceBlocks(n*hw) floats.
void bnParamGradSums(float* dGamma, float* dBeta, const float* dy, const float* xhat, float* partial, int n, int C,
                     int hw);
