#pragma once
// Block bodies of the reductions: one call computes the partial sum of one 256-element stretch. The stretch
// is loaded into 256 slots (zeros past the end) and folded by the pairwise tree s = 128, 64, ..., 1 with
// slot[t] = slot[t + s] + slot[t]; that order is what makes the sums bit-exact across realisations, so it
// must not be replaced by a running sum.
#include "backend/HostDevice.h"

constexpr int kReduceBlock = 256;

// Slot t takes row[x*256 + t], or 0 past the end of the row. Full blocks skip the per-slot test.
HOST_DEVICE inline void reductionLoad256(float* slot, const float* row, int x, int count) {
    int first = x * kReduceBlock;
    if (first + kReduceBlock <= count) {
        for (int t = 0; t < kReduceBlock; ++t) slot[t] = row[first + t];
        return;
    }
    for (int t = 0; t < kReduceBlock; ++t) slot[t] = first + t < count ? row[first + t] : 0.0f;
}

// One tree step: slot[t] = slot[t + s] + slot[t] for t < s.
HOST_DEVICE inline void reductionFold(float* slot, int s) {
    for (int t = 0; t < s; ++t) slot[t] = slot[t + s] + slot[t];
}

// The steps are spelled out so that each loop has a fixed length and vectorises.
HOST_DEVICE inline float reductionTree256(float* slot) {
    reductionFold(slot, 128);
    reductionFold(slot, 64);
    reductionFold(slot, 32);
    reductionFold(slot, 16);
    reductionFold(slot, 8);
    reductionFold(slot, 4);
    reductionFold(slot, 2);
    reductionFold(slot, 1);
    return slot[0];
}

// Slot t takes value x*256 + t of channel c of an NCHW array (C planes of hw values per image), or 0 past
// the channel's count values. The channel's values are taken image after image, each image's plane in a
// row: the order of its CNHW copy, walked in place. One division per block, none per value.
HOST_DEVICE inline void reductionLoadNchw256(float* slot, const float* data, int c, int x, int C, int hw, int count) {
    int j = x * kReduceBlock;
    int end = j + kReduceBlock < count ? j + kReduceBlock : count;
    int image = j / hw;
    int pos = j - image * hw;
    int t = 0;
    while (j < end) {
        int run = hw - pos < end - j ? hw - pos : end - j;
        const float* src = data + (static_cast<long long>(image) * C + c) * hw + pos;
        for (int k = 0; k < run; ++k) slot[t + k] = src[k];
        t += run;
        j += run;
        ++image;
        pos = 0;
    }
    for (; t < kReduceBlock; ++t) slot[t] = 0.0f;
}

// Squared deviations from m of the first `valid` slots (a difference, then its product with itself, no fused
// multiply-add); the rest become 0.
HOST_DEVICE inline void reductionSquareDeviations(float* slot, float m, int valid) {
    for (int t = 0; t < kReduceBlock; ++t) {
        float d = t < valid ? slot[t] - m : 0.0f;
        slot[t] = d * d;
    }
}

HOST_DEVICE inline void reductionMultiply(float* slot, const float* other) {
    for (int t = 0; t < kReduceBlock; ++t) slot[t] = slot[t] * other[t];
}

// Block (x, c) of the (blocksPerChannel, channels) grid; channel c is in[c*perChannel ...].
HOST_DEVICE inline void channelSumPartialElem(int x, int c, const float* in, float* partial, int perChannel,
                                              int blocksPerChannel) {
    float slot[kReduceBlock];
    reductionLoad256(slot, in + c * perChannel, x, perChannel);
    partial[c * blocksPerChannel + x] = reductionTree256(slot);
}

// Squared deviation computed as a difference, then its product with itself (no fused multiply-add).
HOST_DEVICE inline void channelVariancePartialElem(int x, int c, const float* in, float* partial,
                                                   const float* mean, int perChannel, int blocksPerChannel) {
    float slot[kReduceBlock];
    reductionLoad256(slot, in + c * perChannel, x, perChannel);
    reductionSquareDeviations(slot, mean[c], perChannel - x * kReduceBlock);
    partial[c * blocksPerChannel + x] = reductionTree256(slot);
}

HOST_DEVICE inline void channelDotPartialElem(int x, int c, const float* a, const float* b, float* partial,
                                              int perChannel, int blocksPerChannel) {
    float slot[kReduceBlock];
    float other[kReduceBlock];
    reductionLoad256(slot, a + c * perChannel, x, perChannel);
    reductionLoad256(other, b + c * perChannel, x, perChannel);
    reductionMultiply(slot, other);
    partial[c * blocksPerChannel + x] = reductionTree256(slot);
}

HOST_DEVICE inline void vectorSumPartialElem(int x, const float* in, float* partial, int n) {
    float slot[kReduceBlock];
    reductionLoad256(slot, in, x, n);
    partial[x] = reductionTree256(slot);
}

// The channel reductions walked in place over NCHW data (n images of C planes of hw values, count = n*hw):
// block (x, c) folds the same 256 values as the channel-major body on the CNHW copy.
HOST_DEVICE inline void nchwChannelSumPartialElem(int x, int c, const float* in, float* partial, int C, int hw,
                                                  int count, int blocksPerChannel) {
    float slot[kReduceBlock];
    reductionLoadNchw256(slot, in, c, x, C, hw, count);
    partial[c * blocksPerChannel + x] = reductionTree256(slot);
}

HOST_DEVICE inline void nchwChannelVariancePartialElem(int x, int c, const float* in, float* partial,
                                                       const float* mean, int C, int hw, int count,
                                                       int blocksPerChannel) {
    float slot[kReduceBlock];
    reductionLoadNchw256(slot, in, c, x, C, hw, count);
    reductionSquareDeviations(slot, mean[c], count - x * kReduceBlock);
    partial[c * blocksPerChannel + x] = reductionTree256(slot);
}

HOST_DEVICE inline void nchwChannelDotPartialElem(int x, int c, const float* a, const float* b, float* partial,
                                                  int C, int hw, int count, int blocksPerChannel) {
    float slot[kReduceBlock];
    float other[kReduceBlock];
    reductionLoadNchw256(slot, a, c, x, C, hw, count);
    reductionLoadNchw256(other, b, c, x, C, hw, count);
    reductionMultiply(slot, other);
    partial[c * blocksPerChannel + x] = reductionTree256(slot);
}

// Per-element values of the same reductions, for realisations that give each element its own thread and
// fold a block's values in shared memory (value j < count of channel c; the tree and the order of the
// stretch sums are those above, so the sums are the same).
HOST_DEVICE inline float channelMajorValue(const float* in, int c, int j, int perChannel) {
    return in[static_cast<long long>(c) * perChannel + j];
}

// Value j of channel c of an NCHW array in the order of its CNHW copy: image j / hw, position j % hw.
HOST_DEVICE inline float nchwChannelValue(const float* data, int c, int j, int C, int hw) {
    int image = j / hw;
    int pos = j - image * hw;
    return data[(static_cast<long long>(image) * C + c) * hw + pos];
}

// The squared deviation as the block bodies form it: a difference, then its product with itself.
HOST_DEVICE inline float squaredDeviation(float v, float m) {
    float d = v - m;
    return d * d;
}
