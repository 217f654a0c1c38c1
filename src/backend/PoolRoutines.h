#pragma once
// Pooling and upsampling passes over NCHW tensors; window, modes and pads as in kernels/PoolKernels.h.

// The window mode of the four pooling kinds, given as 0 "AVEPOOL", 1 "AVEUS", 2 "MAXPOOL", 3 "MAXUS".
int poolWindowMode(int kind);

struct PoolWindow {
    int mK;     // K x K windows, stride K
    int mMode;  // kPoolMode*
    int mRt, mRb, mCl, mCr;  // pads: rows on top and bottom, columns on the left and right
};

// y: n x c x ho x wo; dx: n x c x h x w.
void avePoolCompY(float* y, const float* x, int n, int c, int ho, int wo, const PoolWindow& win);
void avePoolCompD(float* dx, const float* dy, int n, int c, int h, int w, const PoolWindow& win);
// rowMap, colMap: the chosen input position of each output (written by the forward of the max kinds).
// channelBlock: the layout of x and y (of dx and dy), DataBlock::mChannelBlock; blocks of 8 or 16 only for
// "MAXPOOL" (kPoolModeMax), whose maps are then in that layout too (the choice for y's value k at index k).
void maxPoolCompY(float* y, const float* x, float* rowMap, float* colMap, int n, int c, int ho, int wo,
                  const PoolWindow& win, int channelBlock = 1);
// dx must be zero beforehand unless maxPoolBackwardFillsDelta.
void maxPoolCompD(float* dx, const float* dy, const float* rowMap, const float* colMap, int n, int c, int h, int w,
                  const PoolWindow& win, int channelBlock = 1);
// Whether maxPoolCompD writes every element of an h x w dx itself: "MAXPOOL" 2 x 2 windows without pads
// that tile the input.
bool maxPoolBackwardFillsDelta(int h, int w, const PoolWindow& win);

// Overlapping max pooling (window K, stride S != K, pads rt on top and cl on the left; the bottom and right
// pads only set the output size): x is n x c x ih x iw, y and the maps n x c x ho x wo. Its backward fills
// all of dx (no zeroing needed).
void maxPoolStridedCompY(float* y, const float* x, float* rowMap, float* colMap, int n, int c, int ih, int iw, int ho,
                         int wo, int K, int S, int rt, int cl);
void maxPoolStridedCompD(float* dx, const float* dy, const float* rowMap, const float* colMap, int n, int c, int ih,
                         int iw, int ho, int wo, int K, int S, int rt, int cl);
// Global average pooling of `planes` planes of hw values each: y holds one value per plane.
void avePoolGlobalCompY(float* y, const float* x, int planes, int hw);
void avePoolGlobalCompD(float* dx, const float* dy, int planes, int hw);
