/*
 * Reduces each channel of a float array to one sum, mean, variance or dot product in two stages. A
 * launch first leaves one partial sum per 256-value block in the caller's scratch, then
 * addPartials folds a channel's partials into its result on the host. The plain, NCHW and blocked
 * forms differ in how they find a channel's values, while the fold is common to them and keeps
 * their rounding alike. The variance forms take the mean as input, so it must be ready before they
 * run.
 */
#include "backend/Reductions.h"

#include "backend/ChannelLanes.h"
#include "backend/Launch.h"
#include "backend/kernels/ReductionKernels.h"

namespace {
// Host epilogue: per channel, the partial sums added in block order from 0.0f.
void addPartials(float* result, const float* partial, int channels, int blocksPerChannel, bool divide, int perChannel) {
    for (int c = 0; c < channels; ++c) {
        float sum = 0.0f;
        // Channel c owns the partials from c * blocksPerChannel on: with 3 blocks, channel 1 reads
        // entries 3 to 5. Float addition depends on order, so another order could change the last
        // bits.
        for (int j = 0; j < blocksPerChannel; ++j) sum += partial[c * blocksPerChannel + j];
        // The division comes once, after the whole sum, and by the true value count rather than
        // 256 per block: partials 6 and 3 over 300 values give 0.03.
        result[c] = divide ? sum / static_cast<float>(perChannel) : sum;
    }
}
}  // namespace

void addChannelPartials(float* result, const float* partial, int channels, int blocksPerChannel) {
    addPartials(result, partial, channels, blocksPerChannel, false, 1);
}

// Rounds up: 256 values give 511 / 256 = 1 block, 257 give 512 / 256 = 2, and 0 give none.
int reduceBlocks(int perChannel) { return (perChannel + 255) / 256; }

void channelSum(float* result, const float* in, int channels, int perChannel, float* scratch, int blocksPerChannel) {
    // The reduction is handed over in two forms, one working on partial x of channel c and one
    // yielding the single value j. Both must describe the same sum, so a change to one belongs in
    // the other too.
    launchReduction<1>(
        blocksPerChannel, channels, perChannel, scratch,
        [=](int x, int c) { channelSumPartialElem(x, c, in, scratch, perChannel, blocksPerChannel); },
        [=] HOST_DEVICE(int c, int j, float* v) { v[0] = channelMajorValue(in, c, j, perChannel); });
    addPartials(result, scratch, channels, blocksPerChannel, false, perChannel);
}

void channelMean(float* result, const float* in, int channels, int perChannel, float* scratch, int blocksPerChannel) {
    channelSum(result, in, channels, perChannel, scratch, blocksPerChannel);
    // channelSum has left the undivided sums in result, so they are read back here on the host;
    // the outcome equals addPartials with divide set.
    for (int c = 0; c < channels; ++c) result[c] = result[c] / static_cast<float>(perChannel);
}

void channelVariance(float* result, const float* in, int channels, int perChannel, float* scratch, int blocksPerChannel,
                     const float* mean) {
    launchReduction<1>(
        blocksPerChannel, channels, perChannel, scratch,
        [=](int x, int c) { channelVariancePartialElem(x, c, in, scratch, mean, perChannel, blocksPerChannel); },
        [=] HOST_DEVICE(int c, int j, float* v) {
            v[0] = squaredDeviation(channelMajorValue(in, c, j, perChannel), mean[c]);
        });
    // Divides by perChannel, not perChannel - 1: values 1 and 3 around mean 2 sum to 2 and give
    // variance 1.
    addPartials(result, scratch, channels, blocksPerChannel, true, perChannel);
}

void channelDot(float* result, const float* a, const float* b, int channels, int perChannel, float* scratch,
                int blocksPerChannel) {
    // a and b may be the same array, as in clipGradNorm, which gets a sum of squares this way.
    launchReduction<1>(
        blocksPerChannel, channels, perChannel, scratch,
        [=](int x, int c) { channelDotPartialElem(x, c, a, b, scratch, perChannel, blocksPerChannel); },
        [=] HOST_DEVICE(int c, int j, float* v) {
            v[0] = channelMajorValue(a, c, j, perChannel) * channelMajorValue(b, c, j, perChannel);
        });
    addPartials(result, scratch, channels, blocksPerChannel, false, perChannel);
}

namespace {
void nchwChannelSumOrMean(float* result, const float* in, int n, int channels, int hw, float* scratch,
                          int blocksPerChannel, bool divide) {
    // A channel's values are spread over n planes, and their count sets both the block range and
    // the mean's divisor. With 3 channels and hw 4, value 6 of channel 1 is pixel 2 of image 1, at
    // index (1 * 3 + 1) * 4 + 2 = 18.
    int count = n * hw;
    launchReduction<1>(
        blocksPerChannel, channels, count, scratch,
        [=](int x, int c) { nchwChannelSumPartialElem(x, c, in, scratch, channels, hw, count, blocksPerChannel); },
        [=] HOST_DEVICE(int c, int j, float* v) { v[0] = nchwChannelValue(in, c, j, channels, hw); });
    addPartials(result, scratch, channels, blocksPerChannel, divide, count);
}
}  // namespace

void nchwChannelSum(float* result, const float* in, int n, int channels, int hw, float* scratch,
                    int blocksPerChannel) {
    nchwChannelSumOrMean(result, in, n, channels, hw, scratch, blocksPerChannel, false);
}

void nchwChannelMean(float* result, const float* in, int n, int channels, int hw, float* scratch,
                     int blocksPerChannel) {
    nchwChannelSumOrMean(result, in, n, channels, hw, scratch, blocksPerChannel, true);
}

void nchwChannelVariance(float* result, const float* in, int n, int channels, int hw, float* scratch,
                         int blocksPerChannel, const float* mean) {
    int count = n * hw;
    launchReduction<1>(
        blocksPerChannel, channels, count, scratch,
        [=](int x, int c) {
            nchwChannelVariancePartialElem(x, c, in, scratch, mean, channels, hw, count, blocksPerChannel);
        },
        [=] HOST_DEVICE(int c, int j, float* v) {
            v[0] = squaredDeviation(nchwChannelValue(in, c, j, channels, hw), mean[c]);
        });
    addPartials(result, scratch, channels, blocksPerChannel, true, count);
}

void nchwChannelDot(float* result, const float* a, const float* b, int n, int channels, int hw, float* scratch,
                    int blocksPerChannel) {
    int count = n * hw;
    launchReduction<1>(
        blocksPerChannel, channels, count, scratch,
        [=](int x, int c) { nchwChannelDotPartialElem(x, c, a, b, scratch, channels, hw, count, blocksPerChannel); },
        [=] HOST_DEVICE(int c, int j, float* v) {
            v[0] = nchwChannelValue(a, c, j, channels, hw) * nchwChannelValue(b, c, j, channels, hw);
        });
    addPartials(result, scratch, channels, blocksPerChannel, false, count);
}

namespace {

// The partial sums of arrays in channel blocks of b lanes, one instance per block size (8, 16).
template <int b>
void blockedChannelSumPartials(const float* in, int n, int channels, int hw, float* scratch, int blocksPerChannel) {
    // The division drops a remainder, so b must divide channels or the last channels would get no
    // group; 32 channels with b = 8 make 4 groups.
    int count = n * hw, groups = channels / b;
    launchReductionGrid(blocksPerChannel, groups, static_cast<long long>(channels) * count,
                        [=] HOST_DEVICE(int x, int g) {
                            blockedChannelSumPartialElem<b>(x, g, in, scratch, groups, hw, count, blocksPerChannel);
                        });
}

template <int b>
void blockedChannelVariancePartials(const float* in, const float* mean, int n, int channels, int hw, float* scratch,
                                    int blocksPerChannel) {
    int count = n * hw, groups = channels / b;
    launchReductionGrid(blocksPerChannel, groups, static_cast<long long>(channels) * count,
                        [=] HOST_DEVICE(int x, int g) {
                            blockedChannelVariancePartialElem<b>(x, g, in, scratch, mean, groups, hw, count,
                                                                 blocksPerChannel);
                        });
}

}  // namespace

void blockedChannelMean(float* result, const float* in, int n, int channels, int hw, int b, float* scratch,
                        int blocksPerChannel) {
    withChannelLanes(b, blockedChannelSumPartials<8>, blockedChannelSumPartials<16>, in, n, channels, hw, scratch,
                     blocksPerChannel);
    // The input is interleaved by lanes, but the partials must lie in plain channel order, since
    // addPartials knows nothing of b.
    addPartials(result, scratch, channels, blocksPerChannel, true, n * hw);
}

void blockedChannelVariance(float* result, const float* in, int n, int channels, int hw, int b, float* scratch,
                            int blocksPerChannel, const float* mean) {
    withChannelLanes(b, blockedChannelVariancePartials<8>, blockedChannelVariancePartials<16>, in, mean, n, channels,
                     hw, scratch, blocksPerChannel);
    addPartials(result, scratch, channels, blocksPerChannel, true, n * hw);
}

float vectorSum(const float* in, int n, float* scratch) {
    int blocks = (n + 255) / 256;
    launchReduction<1>(
        blocks, 1, n, scratch, [=](int x, int) { vectorSumPartialElem(x, in, scratch, n); },
        [=] HOST_DEVICE(int, int j, float* v) { v[0] = in[j]; });
    // With n = 0 there are no blocks and the sum stays 0.0f; 600 values make 3 partials.
    float sum = 0.0f;
    for (int j = 0; j < blocks; ++j) sum += scratch[j];
    return sum;
}
