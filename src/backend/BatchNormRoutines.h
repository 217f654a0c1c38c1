#pragma once
// Batch normalisation over C channels of m = n*hw values each. xc and dyc are CNHW copies of the NCHW input
// and delta; y, xhat and dx are NCHW. Formulas as in kernels/BatchNormKernels.h.

// y = gamma * x̂ + beta with x̂ = (x - mean) / (sqrt(var) + eps), from the batch's mean and var.
void bnCompYTrain(float* y, float* xhat, const float* xc, const float* mean, const float* var, const float* gamma,
                  const float* beta, int n, int C, int hw, float eps);
// Moving statistics: the new batch weighs 1 - factor.
void bnUpdateMovingStats(float* movingMean, float* movingVar, const float* mean, const float* var, int C,
                         float factor);
// dx. work holds 4*C floats (dvar, dmean, sum of dY, sum of x), partial C * reduceBlocks(m) floats.
void bnCompD(float* dx, const float* dyc, const float* xc, const float* mean, const float* var, const float* gamma,
             float* work, float* partial, int n, int C, int hw, float eps);
