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

// ---- channel blocks ---------------------------------------------------------------------------------------
// The same reductions over an array in channel blocks of b (see DataBlock::mChannelBlock: G = C/b groups of b
// channels with interleaved planes). Block (x, g) folds the stretch x of each of the b channels of group g
// at once: slot[t*b + l] is value x*256 + t of channel g*b + l, and each fold step adds the lanes of two
// positions, so every channel's sum is formed in the order of the single-channel tree, bit for bit. The
// lane count b is a template argument (8 or 16; 1 is the plain layout), so the lane loops vectorise.

template <int b>
HOST_DEVICE inline void reductionLoadBlocked256(float* slot, const float* data, int g, int x, int G, int hw,
                                                int count) {
    int j = x * kReduceBlock;
    int end = j + kReduceBlock < count ? j + kReduceBlock : count;
    int image = j / hw;
    int pos = j - image * hw;
    int t = 0;
    while (j < end) {
        int run = hw - pos < end - j ? hw - pos : end - j;
        const float* src = data + ((static_cast<long long>(image) * G + g) * hw + pos) * b;
        float* dst = slot + t * b;
        for (int k = 0; k < run * b; ++k) dst[k] = src[k];
        t += run;
        j += run;
        ++image;
        pos = 0;
    }
    for (int k = t * b; k < kReduceBlock * b; ++k) slot[k] = 0.0f;
}

// Slot t takes value x*256 + t of channel c of an NCHW array (C planes of hw values per image), or 0 past
// the channel's count values. The channel's values are taken image after image, each image's plane in a
// row: the order of its CNHW copy, walked in place. One division per block, none per value. (Channel blocks
// of 1 are the plain layout.)
HOST_DEVICE inline void reductionLoadNchw256(float* slot, const float* data, int c, int x, int C, int hw, int count) {
    reductionLoadBlocked256<1>(slot, data, c, x, C, hw, count);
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

// ---- channel blocks: the tree and the bodies ---------------------------------------------------------

// The pairwise tree on every lane; lane l's sum lands in slot[l].
template <int b>
HOST_DEVICE inline void reductionTreeLanes256(float* slot) {
    for (int s = kReduceBlock / 2; s >= 1; s /= 2) {
        int n = s * b;
        for (int i = 0; i < n; ++i) slot[i] = slot[i + n] + slot[i];
    }
}

// The b lane sums of a folded block into the C x blocksPerChannel table at channels g*b ... .
template <int b>
HOST_DEVICE inline void reductionStoreLanes(float* partial, const float* slot, int g, int x, int blocksPerChannel) {
    for (int l = 0; l < b; ++l) partial[(g * b + l) * blocksPerChannel + x] = slot[l];
}

// Squared deviations of the first `valid` positions from each lane's mean (a difference, then its product
// with itself); the rest become 0.
template <int b>
HOST_DEVICE inline void reductionSquareDeviationsLanes(float* slot, const float* mean, int valid) {
    for (int t = 0; t < kReduceBlock; ++t)
        for (int l = 0; l < b; ++l) {
            float d = t < valid ? slot[t * b + l] - mean[l] : 0.0f;
            slot[t * b + l] = d * d;
        }
}

template <int b>
HOST_DEVICE inline void blockedChannelSumPartialElem(int x, int g, const float* in, float* partial, int G, int hw,
                                                     int count, int blocksPerChannel) {
    float slot[kReduceBlock * b];
    reductionLoadBlocked256<b>(slot, in, g, x, G, hw, count);
    reductionTreeLanes256<b>(slot);
    reductionStoreLanes<b>(partial, slot, g, x, blocksPerChannel);
}

template <int b>
HOST_DEVICE inline void blockedChannelVariancePartialElem(int x, int g, const float* in, float* partial,
                                                          const float* mean, int G, int hw, int count,
                                                          int blocksPerChannel) {
    float slot[kReduceBlock * b];
    reductionLoadBlocked256<b>(slot, in, g, x, G, hw, count);
    reductionSquareDeviationsLanes<b>(slot, mean + g * b, count - x * kReduceBlock);
    reductionTreeLanes256<b>(slot);
    reductionStoreLanes<b>(partial, slot, g, x, blocksPerChannel);
}
