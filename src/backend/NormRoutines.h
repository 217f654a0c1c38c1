#pragma once
// Host routines of layer normalisation and L2 normalisation on raw NCHW arrays. Scratch memory comes from the
// caller (sizes below), so no routine allocates.

// Layer normalisation: each of the N samples is normalised over its M = C*H*W values. The statistics are
// per sample (population variance); sums follow the 256-value reduction tree, stretch sums added in order.
int layerNormScratchSize(int N, int M);  // N * reduceBlocks(M)
// mean, var: N floats each (results). x̂ = (x - mean) / sqrt(var + 1e-5), y = x̂ * gamma + beta (fused).
void layerNormForward(float* y, float* xhat, float* mean, float* var, const float* x, float gamma, float beta, int N,
                      int M, float* scratch);
// The input delta with sigma = sqrt(var + 1e-5): dvar = -1/2 sigma^-3 sum dy*gamma*(x - mean),
// dmean = -(gamma/sigma) sum dy + dvar * (-2/M) sum (x - mean), dx = dy*gamma/sigma + 2*dvar*(x - mean)/M + dmean/M.
// work: 3 * N floats.
void layerNormBackward(float* dx, const float* dy, const float* x, const float* mean, const float* var, float gamma,
                       int N, int M, float* scratch, float* work);
// dgamma = (1/N) sum dy * x̂, dbeta = (1/N) sum dy: batch means, per-sample sums added in sample order.
// work: 2 * N floats.
void layerNormParamGrads(float* dGamma, float* dBeta, const float* dy, const float* xhat, int N, int M, float* scratch,
                         float* work);

// L2 normalisation over the C channels at each of the HW positions of each of the N samples. norms: N*HW
// floats, sqrt of the sum of squares (the reduction tree over the channels, as on an NHWC copy, walked in
// place). scratch: l2NormScratchSize(C, HW) floats.
int l2NormScratchSize(int C, int HW);
// y = x * scale / (norm + 1e-5).
void l2NormForward(float* y, float* norms, const float* x, float scale, int N, int C, int HW, float* scratch);
// dx = scale * (dy - y * sum_c dy*y) / (norm + 1e-5), from the output y (which carries the scale).
void l2NormBackward(float* dx, const float* dy, const float* y, const float* norms, float scale, int N, int C, int HW,
                    float* scratch);
