#pragma once
// The convolution passes through a DNN library, for the shapes it serves: in the host build oneDNN
// (ConvDnnl.cpp: the library's own convolution kernels; arrays that come in another layout than the one the
// library chose are reordered around each pass, those in its channel blocks are used as they are, see
// ConvShape::mXBlock; plain convolutions without zero insertion or zeroed last rows, with at least 16 input
// channels, or with fewer where no input delta is asked for, ConvShape::mNoInputDelta, and a batch runs
// on one thread), in the GPU build
// cuDNN (cuda/ConvDnnl.cu: plain convolutions whose output size symmetric padding gives). The
// column-matrix passes of ConvRoutines stay the reference and serve every other shape. Arrays, weights w
// (C_in, C_out, k, k) and the weight matrix as in
// ConvRoutines.h.
struct ConvShape;

// Whether the oneDNN passes take this shape (false when the own passes are chosen, see convUseOwnPasses).
bool convDnnlServes(const ConvShape& s);
// The channel block the forward pass writes y in (and the backward passes read dy in) without a reorder:
// 8 or 16 where the library's own output layout is such blocks, 1 (plain) where it serves otherwise, where
// it does not serve, or where plain layouts are kept (see convKeepPlainLayouts).
int convDnnlOutputBlock(const ConvShape& s);
void convDnnlForward(float* y, const float* x, const float* w, const ConvShape& s);
void convDnnlBackwardData(float* dx, const float* dy, const float* w, const ConvShape& s);
// g2 (C_in*k*k x C_out) = the weight gradient summed over the batch.
void convDnnlBackwardWeights(float* g2, const float* x, const float* dy, const ConvShape& s);
