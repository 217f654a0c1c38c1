#pragma once
// Channel-major reductions: channel c holds in[c*perChannel ... c*perChannel + perChannel - 1]. Each
// 256-element stretch is summed by the pairwise tree (128, 64, ..., 1); the stretch sums are added in order
// on the host, starting from 0.0f. scratch holds channels * blocksPerChannel floats.

int reduceBlocks(int perChannel);  // (perChannel + 255) / 256

void channelSum(float* result, const float* in, int channels, int perChannel, float* scratch, int blocksPerChannel);
void channelMean(float* result, const float* in, int channels, int perChannel, float* scratch, int blocksPerChannel);
// Population variance around mean[c].
void channelVariance(float* result, const float* in, int channels, int perChannel, float* scratch,
                     int blocksPerChannel, const float* mean);
void channelDot(float* result, const float* a, const float* b, int channels, int perChannel, float* scratch,
                int blocksPerChannel);
// scratch holds (n + 255) / 256 floats.
float vectorSum(const float* in, int n, float* scratch);
