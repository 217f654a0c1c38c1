#pragma once
// Per-pixel softmax over the c channels of n NCHW images of hw pixels; maps as in kernels/SoftMaxImgKernels.h.

// y: the probabilities; classMap, probMap: each pixel's class and its probability.
void softMaxImgCompY(float* y, float* classMap, float* probMap, const float* x, int n, int c, int hw);
// d: the delta against labelMap, scaled by 1/hw; lossMap: each element's loss of kind lossType.
void softMaxImgCompD(float* d, float* lossMap, const float* labelMap, const float* y, int n, int c, int hw,
                     int lossType);
