#pragma once
// Pooling and upsampling passes over NCHW tensors; window, modes and pads as in kernels/PoolKernels.h.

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
// "MAXPOOL" (kPoolModeMax); the maps are plain NCHW in either.
void maxPoolCompY(float* y, const float* x, float* rowMap, float* colMap, int n, int c, int ho, int wo,
                  const PoolWindow& win, int channelBlock = 1);
void maxPoolCompD(float* dx, const float* dy, const float* rowMap, const float* colMap, int n, int c, int h, int w,
                  const PoolWindow& win, int channelBlock = 1);
