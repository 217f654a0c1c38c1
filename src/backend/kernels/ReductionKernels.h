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

// ---- stretches read in place ---------------------------------------------------------------------------
// A stretch of b lanes (b = 1: an NCHW channel) that is full and lies inside one image plane is one
// contiguous run of 256*b values; its tree then reads the values where they are, its first fold straight
// from the source, instead of copying them into slots first. Others are loaded into slots (zeros past the
// end). Either way each lane is folded in the order of reductionTree256, bit for bit.

// Offset in floats of the first value of stretch x of group g (G groups of b channels, count values per
// channel) when it is such a run, else -1.
template <int b>
HOST_DEVICE inline long long reductionContiguousStretch(int g, int x, int G, int hw, int count) {
    int j = x * kReduceBlock;
    if (j + kReduceBlock > count) return -1;
    int image = j / hw;
    int pos = j - image * hw;
    if (pos + kReduceBlock > hw) return -1;
    return ((static_cast<long long>(image) * G + g) * hw + pos) * b;
}

// The stretch's 256*b values: in place, or loaded into copy (256*b floats).
template <int b>
HOST_DEVICE inline const float* reductionStretchView(float* copy, const float* data, int g, int x, int G, int hw,
                                                     int count) {
    long long at = reductionContiguousStretch<b>(g, x, G, hw, count);
    if (at >= 0) return data + at;
    reductionLoadBlocked256<b>(copy, data, g, x, G, hw, count);
    return copy;
}

// Slots t*b + l below this hold values of stretch x; the rest are past the channel's end.
template <int b>
HOST_DEVICE inline int reductionValidSlots(int x, int count) {
    int valid = count - x * kReduceBlock;
    return (valid < kReduceBlock ? valid : kReduceBlock) * b;
}

// The pairwise tree of the 256 x b slot values value(k, l) (k = t*b + l): the first fold forms
// half[k] = value(k + 128*b) + value(k), the others fold half in place; lane l's sum ends in half[l].
// half holds 128*b floats.
template <int b, class Value>
HOST_DEVICE inline void reductionTreeOf(float* half, const Value& value) {
    constexpr int n = kReduceBlock / 2 * b;
    for (int t = 0; t < kReduceBlock / 2; ++t)
        for (int l = 0; l < b; ++l) half[t * b + l] = value(t * b + l + n, l) + value(t * b + l, l);
    for (int s = kReduceBlock / 4; s >= 1; s /= 2) {
        int m = s * b;
        for (int i = 0; i < m; ++i) half[i] = half[i + m] + half[i];
    }
}

// The b lane sums of a folded block into the C x blocksPerChannel table at channels g*b ... .
template <int b>
HOST_DEVICE inline void reductionStoreLanes(float* partial, const float* slot, int g, int x, int blocksPerChannel) {
    for (int l = 0; l < b; ++l) partial[(g * b + l) * blocksPerChannel + x] = slot[l];
}

// Block (x, g): per lane the sum of the stretch, and the sum of its squared deviations from mean[g*b + l]
// (a difference, then its product with itself, no fused multiply-add).
template <int b>
HOST_DEVICE inline void channelStretchSum(int x, int g, const float* in, float* partial, int G, int hw, int count,
                                          int blocksPerChannel) {
    float copy[kReduceBlock * b];
    float half[kReduceBlock / 2 * b];
    const float* v = reductionStretchView<b>(copy, in, g, x, G, hw, count);
    reductionTreeOf<b>(half, [v](int k, int) { return v[k]; });
    reductionStoreLanes<b>(partial, half, g, x, blocksPerChannel);
}

template <int b>
HOST_DEVICE inline void channelStretchVariance(int x, int g, const float* in, float* partial, const float* mean, int G,
                                               int hw, int count, int blocksPerChannel) {
    float copy[kReduceBlock * b];
    float half[kReduceBlock / 2 * b];
    const float* v = reductionStretchView<b>(copy, in, g, x, G, hw, count);
    const float* m = mean + g * b;
    int valid = reductionValidSlots<b>(x, count);
    reductionTreeOf<b>(half, [v, m, valid](int k, int l) {
        float d = k < valid ? v[k] - m[l] : 0.0f;
        return d * d;
    });
    reductionStoreLanes<b>(partial, half, g, x, blocksPerChannel);
}

// The channel reductions walked in place over NCHW data (n images of C planes of hw values, count = n*hw):
// block (x, c) folds the same 256 values as the channel-major body on the CNHW copy.
HOST_DEVICE inline void nchwChannelSumPartialElem(int x, int c, const float* in, float* partial, int C, int hw,
                                                  int count, int blocksPerChannel) {
    channelStretchSum<1>(x, c, in, partial, C, hw, count, blocksPerChannel);
}

HOST_DEVICE inline void nchwChannelVariancePartialElem(int x, int c, const float* in, float* partial,
                                                       const float* mean, int C, int hw, int count,
                                                       int blocksPerChannel) {
    channelStretchVariance<1>(x, c, in, partial, mean, C, hw, count, blocksPerChannel);
}

HOST_DEVICE inline void nchwChannelDotPartialElem(int x, int c, const float* a, const float* b, float* partial,
                                                  int C, int hw, int count, int blocksPerChannel) {
    float copyA[kReduceBlock], copyB[kReduceBlock], half[kReduceBlock / 2];
    const float* va = reductionStretchView<1>(copyA, a, c, x, C, hw, count);
    const float* vb = reductionStretchView<1>(copyB, b, c, x, C, hw, count);
    reductionTreeOf<1>(half, [va, vb](int k, int) { return va[k] * vb[k]; });
    partial[c * blocksPerChannel + x] = half[0];
}

// The same sums over arrays in channel blocks: block (x, g) the stretches of the group's b channels.
template <int b>
HOST_DEVICE inline void blockedChannelSumPartialElem(int x, int g, const float* in, float* partial, int G, int hw,
                                                     int count, int blocksPerChannel) {
    channelStretchSum<b>(x, g, in, partial, G, hw, count, blocksPerChannel);
}

template <int b>
HOST_DEVICE inline void blockedChannelVariancePartialElem(int x, int g, const float* in, float* partial,
                                                          const float* mean, int G, int hw, int count,
                                                          int blocksPerChannel) {
    channelStretchVariance<b>(x, g, in, partial, mean, G, hw, count, blocksPerChannel);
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
