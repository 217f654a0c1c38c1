#pragma once
// Convolution passes through column matrices (see kernels/ConvKernels.h for the sampling geometry). Arrays
// are NCHW; the weight matrix is (C_in*k*k) x C_out. The column matrix of one image is built and used a few
// input channels at a time (mBlock), so each block stays in the core's cache between its construction and its
// product. Images with small output planes put their column matrices side by side (a group), so that each
// product is wide enough to run near the processor's rate; a group's output and delta pass through a staging
// matrix in the same buffer. A batch runs on `threads` threads, each with its own column buffer of
// convColumnFloats floats.

struct ConvShape {
    int mN, mC, mH, mW;    // input
    int mCout, mHo, mWo;   // output
    int mK;                // square kernel
    int mP, mS, mD, mSi, mE;  // padding, stride, dilation, zero insertion step, zeroed last rows/columns
    int mBlock;            // input channels per column block
    // The layouts (DataBlock::mChannelBlock) of x and dx, and of y and dy: 1 plain NCHW, the only one the
    // column-matrix passes take; the oneDNN passes also take channel blocks (see convOutputChannelBlock).
    int mXBlock = 1, mYBlock = 1;
    // No input delta is asked for (the layer is fed by the input layer): oneDNN then also serves inputs of
    // few channels on one thread, whose input delta it computes slower than the column matrices.
    bool mNoInputDelta = false;
};

// Input channels per column block of blockFloats floats (whole channels, at least one, at most cin).
int convChannelsPerBlock(int cin, int k, int hwOut, int blockFloats);
// Floats of one thread's column buffer.
long long convColumnFloats(const ConvShape& s);
// Threads the passes of a batch of n images run on (the column buffers and weight-gradient partials are
// sized by it).
int convBatchThreads(int n);

// wm (C_in*k*k x C_out) from w (C_in, C_out, k, k).
void convWeightMatrix(float* wm, const float* w, int cin, int cout, int kk);
// y = Wmᵀ * columns(x) per image, summed over the column blocks, for the weights w (C_in, C_out, k, k).
// wm: room for the weight matrix (C_in*k*k x C_out), filled from w only where the own passes run (oneDNN
// reads w itself). cols: threads column buffers.
void convCompY(float* y, const float* x, const float* w, float* wm, float* cols, const ConvShape& s, int threads);
// dx: every input element gathers the entries of Wm * dY_i at the positions that read it in computeY; w, wm
// as in convCompY.
void convCompD(float* dx, const float* dy, const float* w, float* wm, float* cols, const ConvShape& s,
               int threads);
// g2 (C_in*k*k x C_out) = sum over images of columns(x_i) * dY_iᵀ. Each thread sums its images into its own
// partial (g2 holds threads of them, cleared here); the partials are then added into the first in thread order.
void convWeightGradSum(float* g2, const float* x, const float* dy, float* cols, const ConvShape& s, int threads);
// grad (C_in, C_out, k, k) = g2 / n back in weight layout: a batch mean.
void convWeightGradMean(float* grad, const float* g2, int cin, int cout, int kk, int n);
// Where oneDNN serves a shape (see ConvDnnl.h), convCompY, convCompD and convWeightGradSum run its passes;
// true chooses the own column-matrix passes everywhere (the reference the tests compare with).
void convUseOwnPasses(bool own);
// The layout the forward pass of this shape writes y in best (1 where the own passes run).
int convOutputChannelBlock(const ConvShape& s);
// Whether the passes of this shape read x (and write dx) in layout b as it is.
bool convTakesChannelBlock(const ConvShape& s, int b);
// true keeps every array plain NCHW (the library's blocked layouts are then reordered around each pass):
// the layouts do not change any result, which the tests check with this switch.
void convKeepPlainLayouts(bool plain);
