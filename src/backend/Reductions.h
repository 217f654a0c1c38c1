#pragma once
// Channel-major reductions: channel c holds in[c*perChannel ... c*perChannel + perChannel - 1]. Each
// 256-element stretch is summed by the pairwise tree (128, 64, ..., 1); the stretch sums are added in order
// on the host, starting from 0.0f. scratch holds channels * blocksPerChannel floats.

int reduceBlocks(int perChannel);  // (perChannel + 255) / 256
// The epilogue of every channel reduction: result[c] = the channel's blocksPerChannel partial sums added in
// block order from 0.0f.
void addChannelPartials(float* result, const float* partial, int channels, int blocksPerChannel);

void channelSum(float* result, const float* in, int channels, int perChannel, float* scratch, int blocksPerChannel);
void channelMean(float* result, const float* in, int channels, int perChannel, float* scratch, int blocksPerChannel);
// Population variance around mean[c].
void channelVariance(float* result, const float* in, int channels, int perChannel, float* scratch,
                     int blocksPerChannel, const float* mean);
void channelDot(float* result, const float* a, const float* b, int channels, int perChannel, float* scratch,
                int blocksPerChannel);
// The same reductions walked in place over NCHW data: n images of `channels` planes of hw values, channel c's
// n*hw values taken image after image (the order of its CNHW copy, so the results are bit for bit those of
// the channel-major forms on that copy). blocksPerChannel = reduceBlocks(n * hw).
void nchwChannelSum(float* result, const float* in, int n, int channels, int hw, float* scratch, int blocksPerChannel);
void nchwChannelMean(float* result, const float* in, int n, int channels, int hw, float* scratch, int blocksPerChannel);
void nchwChannelVariance(float* result, const float* in, int n, int channels, int hw, float* scratch,
                         int blocksPerChannel, const float* mean);
void nchwChannelDot(float* result, const float* a, const float* b, int n, int channels, int hw, float* scratch,
                    int blocksPerChannel);
// The NCHW mean and variance over an array in channel blocks of b (b divides channels; see
// DataBlock::mChannelBlock), bit for bit those of the plain forms.
void blockedChannelMean(float* result, const float* in, int n, int channels, int hw, int b, float* scratch,
                        int blocksPerChannel);
void blockedChannelVariance(float* result, const float* in, int n, int channels, int hw, int b, float* scratch,
                            int blocksPerChannel, const float* mean);
// scratch holds (n + 255) / 256 floats.
float vectorSum(const float* in, int n, float* scratch);
