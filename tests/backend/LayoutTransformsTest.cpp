/*
 * Checks the tensor layout conversions by comparing each moved element with an index formula
 * written out in the test. Input buffers hold ascending values, so an element put in the wrong
 * place shows up as a wrong number. Results are then converted back and must equal the input
 * exactly, as the conversions only move values. Destinations are passed before sources, and so are
 * their offsets or block sizes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "backend/LayoutTransforms.h"

namespace {

struct Shape4 {
    int mN, mC, mH, mW;
};

// The shapes include single images, single channels and 1 x 1 planes, where some layouts coincide,
// and go up to 8 * 16 * 16 * 16 = 32768 elements.
const Shape4 kShapes[] = {{1, 1, 1, 1}, {1, 3, 4, 5},   {2, 1, 3, 3},   {3, 4, 1, 1},
                          {2, 3, 5, 7}, {4, 8, 16, 16}, {8, 16, 16, 16}};

// Consecutive values starting at from. They stay distinct and exact in a float for the counts used
// here: the largest, 2560000 with a start of 0.5, is below 2^23, up to which halves are exact.
std::vector<float> iota(int count, float from) {
    std::vector<float> v(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) v[static_cast<size_t>(i)] = from + static_cast<float>(i);
    return v;
}

TEST(LayoutTransformsTest, NchwToCnhwAgainstLoopsAndBack) {
    for (const Shape4& s : kShapes) {
        SCOPED_TRACE(testing::Message() << s.mN << "," << s.mC << "," << s.mH << "," << s.mW);
        int count = s.mN * s.mC * s.mH * s.mW;
        std::vector<float> in = iota(count, 0.5f), out(static_cast<size_t>(count), -1.0f),
                           back(static_cast<size_t>(count));
        nchwToCnhw(out.data(), in.data(), s.mN, s.mC, s.mH, s.mW);
        for (int n = 0; n < s.mN; ++n) {
            for (int c = 0; c < s.mC; ++c) {
                for (int p = 0; p < s.mH * s.mW; ++p) {
                    // Planes move as a whole. With shape 2,3,5,7 the plane of n = 1, c = 0 goes
                    // from offset 3 * 35 = 105 to 1 * 35 = 35.
                    ASSERT_EQ(out[static_cast<size_t>((c * s.mN + n) * s.mH * s.mW + p)],
                              in[static_cast<size_t>((n * s.mC + c) * s.mH * s.mW + p)]);
                }
            }
        }
        // Swapping the N and C arguments makes the same function its own inverse.
        nchwToCnhw(back.data(), out.data(), s.mC, s.mN, s.mH, s.mW);
        ASSERT_EQ(back, in);
        if (s.mN == 1) {
            EXPECT_EQ(out, in);
        }
    }
}

TEST(LayoutTransformsTest, NhwcRoundTripWithOffsets) {
    const int kOffsets[][2] = {{0, 0}, {3, 0}, {0, 5}, {7, 2}};
    for (const Shape4& s : kShapes) {
        for (const auto& off : kOffsets) {
            SCOPED_TRACE(testing::Message()
                         << s.mN << "," << s.mC << "," << s.mH << "," << s.mW << " off " << off[0] << "," << off[1]);
            int count = s.mN * s.mC * s.mH * s.mW;
            int outOff = off[0], inOff = off[1];
            // The data starts at inOff, with values before it that differ from the first real
            // element, so ignoring the offset would be noticed.
            std::vector<float> in = iota(count + inOff, 0.0f);
            std::vector<float> nhwc(static_cast<size_t>(count + outOff), -1.0f);
            nchwToNhwc(nhwc.data(), in.data(), outOff, inOff, s.mN, s.mC, s.mH, s.mW);
            // Elements in front of the output offset must keep their fill value.
            for (int i = 0; i < outOff; ++i) ASSERT_EQ(nhwc[static_cast<size_t>(i)], -1.0f);
            for (int n = 0; n < s.mN; ++n) {
                for (int c = 0; c < s.mC; ++c) {
                    for (int h = 0; h < s.mH; ++h) {
                        for (int w = 0; w < s.mW; ++w) {
                            ASSERT_EQ(nhwc[static_cast<size_t>(outOff + ((n * s.mH + h) * s.mW + w) * s.mC + c)],
                                      in[static_cast<size_t>(inOff + ((n * s.mC + c) * s.mH + h) * s.mW + w)]);
                        }
                    }
                }
            }
            // Back to NCHW: offsets swap roles (the NHWC data now sits at outOff).
            std::vector<float> back(static_cast<size_t>(count + inOff), -1.0f);
            nhwcToNchw(back.data(), nhwc.data(), inOff, outOff, s.mN, s.mH, s.mW, s.mC);
            // Starts at inOff because the elements before it are not part of the converted data.
            for (int i = inOff; i < count + inOff; ++i)
                ASSERT_EQ(back[static_cast<size_t>(i)], in[static_cast<size_t>(i)]);
            // With one channel, or one pixel per plane, both layouts have the same element order,
            // so the conversion is a plain copy.
            if (s.mC == 1 || (s.mH == 1 && s.mW == 1)) {
                for (int i = 0; i < count; ++i)
                    ASSERT_EQ(nhwc[static_cast<size_t>(outOff + i)], in[static_cast<size_t>(inOff + i)]);
            }
        }
    }
}

TEST(LayoutTransformsTest, ShortFormsUseZeroOffsets) {
    Shape4 s{2, 3, 2, 2};
    int count = 24;
    std::vector<float> in = iota(count, 1.0f), a(24), b(24), c(24), d(24);
    nchwToNhwc(a.data(), in.data(), s.mN, s.mC, s.mH, s.mW);
    nchwToNhwc(b.data(), in.data(), 0, 0, s.mN, s.mC, s.mH, s.mW);
    EXPECT_EQ(a, b);
    nhwcToNchw(c.data(), a.data(), s.mN, s.mH, s.mW, s.mC);
    nhwcToNchw(d.data(), a.data(), 0, 0, s.mN, s.mH, s.mW, s.mC);
    EXPECT_EQ(c, d);
    EXPECT_EQ(c, in);
}

TEST(LayoutTransformsTest, EmptyShapeWritesNothing) {
    std::vector<float> in = iota(8, 1.0f), out(8, -1.0f);
    // One dimension of zero or below is enough to make a shape empty. Both buffers still hold 8
    // elements, so a write within them would replace a -1.
    nchwToCnhw(out.data(), in.data(), 0, 2, 2, 2);
    nchwToNhwc(out.data(), in.data(), 2, -2, 2, 2);
    nhwcToNchw(out.data(), in.data(), 2, 2, 2, 0);
    for (float v : out) EXPECT_EQ(v, -1.0f);
}

// Channel blocks of 8 and 16 against the index formula, and back; between two block sizes too.
TEST(LayoutTransformsTest, ChannelBlocksAgainstTheFormulaAndBack) {
    // mHw is height times width, since the conversion treats a plane as one run of pixels. mC must
    // be a multiple of mB, as the formula below has no partly filled block.
    struct BlockCase {
        int mN, mC, mHw, mB;
    };
    const BlockCase cases[] = {{1, 8, 1, 8}, {2, 16, 9, 8}, {3, 32, 5, 16}, {2, 48, 300, 16}, {1, 64, 40000, 8}};
    for (const BlockCase& t : cases) {
        SCOPED_TRACE(testing::Message() << t.mN << "x" << t.mC << "x" << t.mHw << " b" << t.mB);
        int count = t.mN * t.mC * t.mHw;
        std::vector<float> plain = iota(count, 0.5f);
        std::vector<float> blocked(plain.size()), back(plain.size());
        convertChannelBlocks(blocked.data(), t.mB, plain.data(), 1, t.mN, t.mC, t.mHw);
        for (int n = 0; n < t.mN; ++n)
            for (int c = 0; c < t.mC; ++c)
                for (int p = 0; p < t.mHw; ++p) {
                    // A block holds mB channels of one pixel side by side. For 2x16x9 with blocks
                    // of 8, n = 1, c = 10, p = 3 lands at ((1 * 2 + 1) * 9 + 3) * 8 + 2 = 242,
                    // against 237 in the plain array. The long long cast keeps the product from
                    // being computed in int.
                    long long at = ((static_cast<long long>(n) * (t.mC / t.mB) + c / t.mB) * t.mHw + p) * t.mB + c % t.mB;
                    ASSERT_EQ(blocked[static_cast<size_t>(at)], plain[(static_cast<size_t>(n) * t.mC + c) * t.mHw + p]);
                }
        convertChannelBlocks(back.data(), 1, blocked.data(), t.mB, t.mN, t.mC, t.mHw);
        EXPECT_EQ(back, plain);
        // Both block sizes must divide the channel count; the case with 8 channels cannot form a
        // block of 16.
        if (t.mC % 16 != 0) continue;
        int other = t.mB == 8 ? 16 : 8;
        std::vector<float> otherBlocks(plain.size()), want(plain.size());
        // Going directly from one block size to the other must give the same array as blocking the
        // plain data.
        convertChannelBlocks(otherBlocks.data(), other, blocked.data(), t.mB, t.mN, t.mC, t.mHw);
        convertChannelBlocks(want.data(), other, plain.data(), 1, t.mN, t.mC, t.mHw);
        EXPECT_EQ(otherBlocks, want);
    }
}

}  // namespace
