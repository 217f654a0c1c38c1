#pragma once
// Copies between NCHW, CNHW and NHWC orders and channel blocks; never in place. One body per H x W plane.

// out[c][n][h][w] = in[n][c][h][w]; with (C, N, H, W) it turns CNHW back into NCHW.
void nchwToCnhw(float* out, const float* in, int N, int C, int H, int W);
void nchwToNhwc(float* out, const float* in, int outOffset, int inOffset, int N, int C, int H, int W);
void nchwToNhwc(float* out, const float* in, int N, int C, int H, int W);
// Sizes in the order of the source: N, H, W, C.
void nhwcToNchw(float* out, const float* in, int outOffset, int inOffset, int N, int H, int W, int C);
void nhwcToNchw(float* out, const float* in, int N, int H, int W, int C);

// Between the channel-block layouts of an (N, C, H*W) array (1: plain NCHW; b > 1: groups of b channels with
// interleaved planes, see DataBlock::mChannelBlock; b divides C): out in layout `to` from in in layout `from`.
// Equal layouts copy.
void convertChannelBlocks(float* out, int to, const float* in, int from, int N, int C, int hw);
