#pragma once
// Batch normalisation over C channels of m = n*hw values each, walked in place on NCHW arrays (x, y, dy, dx
// all in one layout: b = 1 plain NCHW, b > 1 channel blocks of b, see DataBlock::mChannelBlock). Formulas
// as in kernels/BatchNormKernels.h; the sums are those of a CNHW copy in either layout, bit for bit.

// The shape, layout and form of one normalisation, and the activation that follows it in the same passes
// (an activation code of kernels/ActiveKernels.h, or -1 for none).
struct BnForm {
    int mN = 0, mC = 0, mHw = 0;
    int mBlock = 1;  // DataBlock::mChannelBlock of every array
    float mEps = 0.0f;
    bool mEpsUnderRoot = false;
    int mActive = -1;
};

// Batch mean and population variance of x. scratch holds C * reduceBlocks(n*hw) floats.
void bnBatchStats(float* mean, float* var, const float* x, float* scratch, int n, int C, int hw, int b = 1);
// y = f(gamma * x̂ + beta) with x̂ = (x - mean) / (sqrt(var) + eps), or / sqrt(var + eps) when
// mEpsUnderRoot, from the given mean and var (the division taken as a product with its reciprocal, once per
// channel); f the form's activation, or none.
void bnCompYTrain(float* y, const float* x, const float* mean, const float* var, const float* gamma,
                  const float* beta, const BnForm& form);
// Moving statistics: the new batch weighs 1 - factor.
void bnUpdateMovingStats(float* movingMean, float* movingVar, const float* mean, const float* var, int C,
                         float factor);
// Floats of bnBackward's partial tables: four per channel and reduction block.
int bnBackwardPartialFloats(int n, int C, int hw);
// The whole backward from one read of the output delta and x: dx, and per channel the sums of dy * x̂
// (dGamma) and of dy (dBeta), x̂ formed again from x, mean and var as the forward formed it. With an
// activation dz is the delta of the activated output z, which is formed again from x̂, gamma and beta (the
// forward's values: the update comes after the backward); else dz is dy. work holds 3*C floats, partial
// bnBackwardPartialFloats(n, C, hw); mean and var are the forward's.
void bnBackward(float* dx, float* dGamma, float* dBeta, const float* dz, const float* x, const float* mean,
                const float* var, const float* gamma, const float* beta, float* work, float* partial,
                const BnForm& form);
