/*
 * Checks the blockwise float sums, means, variances and dot products down to the last bit, because
 * float addition depends on its order. A slow reference in this file fixes that order, and the
 * channel-major forms and the vector sum are compared with it. The NCHW forms are then compared
 * with the channel-major forms on a transposed copy, and the channel-block forms with the NCHW
 * forms, so each layout rests on the one before. Callers supply scratch with one float per block
 * and channel, and a variance call needs the means computed beforehand.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "backend/LayoutTransforms.h"
#include "backend/Reductions.h"

namespace {

// Straightforward realisation: each block of 256 slots (zeros past the end), folded pairwise s = 128 ... 1,
// then the block sums added in order from 0.0f.
float treeBlock(const std::vector<float>& values) {
    // Holds at most 256 values, as nothing checks the size. A short block still goes through all
    // eight folds over its zeros: for values a, b, c the last two give c + a and then b + (c + a).
    std::vector<float> slot(256, 0.0f);
    for (size_t t = 0; t < values.size(); ++t) slot[t] = values[t];
    for (int s = 128; s >= 1; s /= 2)
        for (int t = 0; t < s; ++t)
            slot[static_cast<size_t>(t)] = slot[static_cast<size_t>(t + s)] + slot[static_cast<size_t>(t)];
    return slot[0];
}

template <class Value>
float treeSum(int count, const Value& value) {
    // A count of 257 makes a block of 256 and a block of one, and a count of 0 returns 0.0f.
    float total = 0.0f;
    for (int start = 0; start < count; start += 256) {
        std::vector<float> stretch;
        for (int i = start; i < count && i < start + 256; ++i) stretch.push_back(value(i));
        total += treeBlock(stretch);
    }
    return total;
}

// Compares representations, so a difference in the last place shows up, and 0.0f and -0.0f count
// as different.
bool sameBits(float a, float b) { return memcmp(&a, &b, sizeof(float)) == 0; }

float valueAt(int i) {
    // The product is taken in 64 bits because the largest case has 1500000 elements, and 1500000 *
    // 7919 does not fit an int. The results have mixed signs, from -0.37 to about 0.63, so a
    // changed order of addition is likely to change the rounding.
    long long spread = (static_cast<long long>(i) * 7919) % 1000;
    return static_cast<float>(spread) * 0.001f - 0.37f + 1e-4f * static_cast<float>(i % 13);
}

struct ReduceCase {
    int mChannels, mPerChannel;
};
// Lengths sit on and around the block size, and 65537 is 256 full blocks plus one element. The
// larger cases give several channels many blocks each.
const ReduceCase kCases[] = {{1, 1}, {1, 255}, {1, 256}, {1, 257}, {3, 1000}, {2, 65537}, {64, 4100}, {5, 300000}};

TEST(ReductionsTest, ChannelStatisticsBitForBit) {
    for (const ReduceCase& t : kCases) {
        SCOPED_TRACE(testing::Message() << t.mChannels << " x " << t.mPerChannel);
        int total = t.mChannels * t.mPerChannel;
        int bpc = reduceBlocks(t.mPerChannel);
        // Rounds up: 256 elements need one block, 257 need two.
        ASSERT_EQ(bpc, (t.mPerChannel + 255) / 256);
        std::vector<float> in(static_cast<size_t>(total)), other(static_cast<size_t>(total));
        for (int i = 0; i < total; ++i) {
            in[static_cast<size_t>(i)] = valueAt(i);
            other[static_cast<size_t>(i)] = valueAt(i + 17) * 2.0f;
        }
        std::vector<float> scratch(static_cast<size_t>(t.mChannels * bpc));
        std::vector<float> sum(t.mChannels), mean(t.mChannels), var(t.mChannels), dot(t.mChannels);
        channelSum(sum.data(), in.data(), t.mChannels, t.mPerChannel, scratch.data(), bpc);
        channelMean(mean.data(), in.data(), t.mChannels, t.mPerChannel, scratch.data(), bpc);
        // Runs after channelMean because it reads the means just written.
        channelVariance(var.data(), in.data(), t.mChannels, t.mPerChannel, scratch.data(), bpc, mean.data());
        channelDot(dot.data(), in.data(), other.data(), t.mChannels, t.mPerChannel, scratch.data(), bpc);
        for (int c = 0; c < t.mChannels; ++c) {
            const float* row = in.data() + static_cast<size_t>(c) * t.mPerChannel;
            const float* rowB = other.data() + static_cast<size_t>(c) * t.mPerChannel;
            // The reference variance uses the same computed mean that channelVariance was given,
            // so a mismatch there points at the variance itself.
            float m = mean[static_cast<size_t>(c)];
            float refSum = treeSum(t.mPerChannel, [=](int i) { return row[i]; });
            float refVar = treeSum(t.mPerChannel,
                                   [=](int i) {
                                       float d = row[i] - m;
                                       return d * d;
                                   }) /
                           static_cast<float>(t.mPerChannel);
            // The products are formed per element and then summed in the same block order as a
            // plain sum.
            float refDot = treeSum(t.mPerChannel, [=](int i) { return row[i] * rowB[i]; });
            EXPECT_TRUE(sameBits(sum[static_cast<size_t>(c)], refSum))
                << sum[static_cast<size_t>(c)] << " vs " << refSum;
            EXPECT_TRUE(sameBits(mean[static_cast<size_t>(c)], refSum / static_cast<float>(t.mPerChannel)));
            EXPECT_TRUE(sameBits(var[static_cast<size_t>(c)], refVar));
            EXPECT_TRUE(sameBits(dot[static_cast<size_t>(c)], refDot));
            // A plain double sum guards against a mistake shared by the reference and the tested
            // code. The tolerance grows with the length, to about 0.01 for 1000 elements.
            double plain = 0.0;
            for (int i = 0; i < t.mPerChannel; ++i) plain += row[i];
            EXPECT_NEAR(sum[static_cast<size_t>(c)], plain, 1e-5 * t.mPerChannel + 1e-6);
        }
    }
}

TEST(ReductionsTest, VectorSumBitForBit) {
    for (int n : {1, 255, 256, 257, 1000, 70001, 1 << 20}) {
        SCOPED_TRACE(n);
        std::vector<float> in(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) in[static_cast<size_t>(i)] = valueAt(i);
        // One slot per block, rounded up: 70001 elements take 274 slots, the last block holding
        // 113 elements.
        std::vector<float> scratch(static_cast<size_t>((n + 255) / 256));
        float got = vectorSum(in.data(), n, scratch.data());
        EXPECT_TRUE(sameBits(got, treeSum(n, [&](int i) { return in[static_cast<size_t>(i)]; })));
    }
}

TEST(ReductionsTest, ThousandOnesIsExactlyThousand) {
    // The four block sums are 256, 256, 256 and 232. Whole numbers this small are exact in float,
    // so no tolerance is needed.
    std::vector<float> ones(1000, 1.0f), scratch(4);
    EXPECT_EQ(vectorSum(ones.data(), 1000, scratch.data()), 1000.0f);
}

TEST(ReductionsTest, SingleElementChannelsAndConstantVariance) {
    std::vector<float> in = {2.5f, -1.0f, 7.0f}, scratch(3), mean(3), var(3);
    channelMean(mean.data(), in.data(), 3, 1, scratch.data(), 1);
    channelVariance(var.data(), in.data(), 3, 1, scratch.data(), 1, mean.data());
    // With one element per channel the mean is the element itself, and its deviation is exactly
    // zero.
    EXPECT_EQ(mean, in);
    for (float v : var) EXPECT_EQ(v, 0.0f);

    // The means are given as exactly 0.3f instead of being computed, because a rounded sum of 700
    // values might not divide back to 0.3f and would leave a tiny variance. 700 elements take
    // three blocks per channel.
    std::vector<float> constant(2 * 700, 0.3f), scratch2(2 * 3), m2 = {0.3f, 0.3f}, v2(2);
    channelVariance(v2.data(), constant.data(), 2, 700, scratch2.data(), 3, m2.data());
    EXPECT_EQ(v2[0], 0.0f);
    EXPECT_EQ(v2[1], 0.0f);
}

TEST(ReductionsTest, SecondBlockHoldsOneElement) {
    std::vector<float> in(257, 0.0f), scratch(2), sum(1);
    in[256] = 3.0f;
    in[0] = 1.0f;
    channelSum(sum.data(), in.data(), 1, 257, scratch.data(), 2);
    // After the call scratch still holds the block sums, here 1 from the full block and 3 from the
    // single element at index 256.
    EXPECT_EQ(scratch[0], 1.0f);
    EXPECT_EQ(scratch[1], 3.0f);
    EXPECT_EQ(sum[0], 4.0f);
}

TEST(ReductionsTest, TooFewBlocksLeaveTheTailOut) {
    // The block count passed in limits what is read: one block covers 256 of the 512 ones. The sum
    // starts at -1 so that a missing write would show.
    std::vector<float> in(512, 1.0f), scratch(1), sum(1, -1.0f);
    channelSum(sum.data(), in.data(), 1, 512, scratch.data(), 1);
    EXPECT_EQ(sum[0], 256.0f);
    channelSum(sum.data(), in.data(), 0, 512, scratch.data(), 2);  // no channel: nothing written
    EXPECT_EQ(sum[0], 256.0f);
}

// The in-place forms over NCHW data give bit for bit what the channel-major forms give on the CNHW copy,
// across planes shorter and longer than a block and blocks that span image boundaries.
TEST(ReductionsTest, NchwFormsMatchTheChannelMajorFormsOnTheCopy) {
    struct NchwCase {
        int mN, mC, mHw;
    };
    // With 64 values per plane a block covers four images. With 300 the second block, elements 256
    // to 511, starts in the first image and ends in the second.
    const NchwCase cases[] = {{1, 1, 1}, {3, 2, 5}, {32, 16, 64}, {2, 3, 256}, {7, 4, 300}, {32, 8, 1024}, {5, 2, 1}};
    for (const NchwCase& t : cases) {
        SCOPED_TRACE(testing::Message() << t.mN << " x " << t.mC << " x " << t.mHw);
        int total = t.mN * t.mC * t.mHw;
        int bpc = reduceBlocks(t.mN * t.mHw);
        std::vector<float> a(static_cast<size_t>(total)), b(static_cast<size_t>(total));
        for (int i = 0; i < total; ++i) {
            a[static_cast<size_t>(i)] = valueAt(i) * 3.0f + 0.25f;
            b[static_cast<size_t>(i)] = valueAt(i + 29);
        }
        std::vector<float> ac(a.size()), bc(b.size());
        // Height is passed as 1 and width as the whole plane, since only the number of values per
        // plane matters here.
        nchwToCnhw(ac.data(), a.data(), t.mN, t.mC, 1, t.mHw);
        nchwToCnhw(bc.data(), b.data(), t.mN, t.mC, 1, t.mHw);
        std::vector<float> scratch(static_cast<size_t>(t.mC * bpc));
        size_t C = static_cast<size_t>(t.mC);
        // Both arrays hold four runs of C floats: sums, means, variances, dot products. The
        // variance calls read their means from the second run, so the mean call has to come first.
        std::vector<float> want(4 * C), got(4 * C);
        int per = t.mN * t.mHw;
        channelSum(want.data(), ac.data(), t.mC, per, scratch.data(), bpc);
        channelMean(want.data() + C, ac.data(), t.mC, per, scratch.data(), bpc);
        channelVariance(want.data() + 2 * C, ac.data(), t.mC, per, scratch.data(), bpc, want.data() + C);
        channelDot(want.data() + 3 * C, ac.data(), bc.data(), t.mC, per, scratch.data(), bpc);
        nchwChannelSum(got.data(), a.data(), t.mN, t.mC, t.mHw, scratch.data(), bpc);
        nchwChannelMean(got.data() + C, a.data(), t.mN, t.mC, t.mHw, scratch.data(), bpc);
        nchwChannelVariance(got.data() + 2 * C, a.data(), t.mN, t.mC, t.mHw, scratch.data(), bpc, got.data() + C);
        nchwChannelDot(got.data() + 3 * C, a.data(), b.data(), t.mN, t.mC, t.mHw, scratch.data(), bpc);
        for (size_t k = 0; k < want.size(); ++k)
            EXPECT_TRUE(sameBits(got[k], want[k])) << k << ": " << got[k] << " vs " << want[k];
    }
}

// Over channel blocks the mean and variance are those of the plain array, bit for bit: stretches that end
// inside an image plane, planes shorter and longer than a stretch.
TEST(ReductionsTest, ChannelBlockFormsMatchThePlainFormsBitForBit) {
    struct BlockCase {
        int mN, mC, mHw, mB;
    };
    // The channel count is a multiple of the block width in each case. With 7 images of 300
    // values, stretches of 256 end inside a plane.
    const BlockCase cases[] = {{1, 8, 1, 8}, {3, 16, 5, 8}, {32, 16, 64, 16}, {7, 8, 300, 8}, {2, 32, 1024, 8}};
    for (const BlockCase& t : cases) {
        SCOPED_TRACE(testing::Message() << t.mN << " x " << t.mC << " x " << t.mHw << " b" << t.mB);
        int total = t.mN * t.mC * t.mHw;
        int bpc = reduceBlocks(t.mN * t.mHw);
        std::vector<float> a(static_cast<size_t>(total)), blocked(a.size());
        for (int i = 0; i < total; ++i) a[static_cast<size_t>(i)] = valueAt(i) * 3.0f + 0.25f;
        // Goes from block width 1, the plain layout, to width mB, so both forms see the same
        // values in different places.
        convertChannelBlocks(blocked.data(), t.mB, a.data(), 1, t.mN, t.mC, t.mHw);
        std::vector<float> scratch(static_cast<size_t>(t.mC * bpc));
        size_t C = static_cast<size_t>(t.mC);
        std::vector<float> want(2 * C), got(2 * C);
        nchwChannelMean(want.data(), a.data(), t.mN, t.mC, t.mHw, scratch.data(), bpc);
        nchwChannelVariance(want.data() + C, a.data(), t.mN, t.mC, t.mHw, scratch.data(), bpc, want.data());
        blockedChannelMean(got.data(), blocked.data(), t.mN, t.mC, t.mHw, t.mB, scratch.data(), bpc);
        // Takes the means from the blocked form's own result, so the blocked path is checked from
        // end to end.
        blockedChannelVariance(got.data() + C, blocked.data(), t.mN, t.mC, t.mHw, t.mB, scratch.data(), bpc,
                               got.data());
        for (size_t k = 0; k < want.size(); ++k)
            EXPECT_TRUE(sameBits(got[k], want[k])) << k << ": " << got[k] << " vs " << want[k];
    }
}

}  // namespace
