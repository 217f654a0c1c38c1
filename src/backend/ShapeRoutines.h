#pragma once
// Host routines that move windows of planes and segments of samples: crop and expand, and the fusion layer's
// joins. Raw arrays, no allocation.

// Every one of the planes of the small (smallH x smallW) array is placed at (top, left) of the corresponding
// bigH x bigW plane, whose other values become 0 (expand forward, crop backward).
void padPlanes(float* big, int bigH, int bigW, const float* small, int smallH, int smallW, int top, int left,
               int planes);
// The smallH x smallW window at (top, left) of every big plane (crop forward, expand backward).
void cropPlanes(float* small, int smallH, int smallW, const float* big, int bigH, int bigW, int top, int left,
                int planes);

// For every sample i < n: dst[i*dstStride + dstOffset + k] = (or +=) src[i*srcStride + srcOffset + k], k < count.
enum class SegmentMove { Copy, Add };
void moveSegments(float* dst, int dstStride, int dstOffset, const float* src, int srcStride, int srcOffset, int count,
                  int n, SegmentMove how);

// The flat channel-last concatenation. Join: for every sample i < n, the (C, H*W) sample i of t goes to
// x[i*stride + offset ...] in (H*W, C) order. Split: the segment at i*stride + offset of dy, in (H*W, C)
// order, is written to the same place of dx in (C, H*W) order.
void flatJoinSegments(float* x, int stride, int offset, const float* t, int n, int C, int HW);
void flatSplitSegments(float* dx, const float* dy, int stride, int offset, int n, int C, int HW);
