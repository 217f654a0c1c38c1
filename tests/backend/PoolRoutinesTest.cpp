/*
 * Compares the whole-array pooling passes with the per-element kernel bodies, which serve as the
 * reference. Each case derives the input size from the pooled size, window and pads, runs the
 * forward pass and then the backward pass, and demands exact equality. For max pooling the forward
 * pass also writes row and column maps that the backward pass takes as input, so the order
 * matters. The channel-block test instead uses the plain passes as its reference and converts the
 * blocked results back before comparing.
 */
#include <gtest/gtest.h>

#include <vector>

#include "backend/LayoutTransforms.h"
#include "backend/PoolRoutines.h"
#include "backend/kernels/PoolKernels.h"

namespace {

// Values on a coarse grid, so that windows hold ties (the first in scan order must win), negatives too.
float gridValue(int i) { return static_cast<float>((i * 37 + 11) % 9) * 0.5f - 2.0f; }

// One pooling case. The cases fix the pooled size mHo x mWo, and the tests compute the input size
// from it, so that windows and pads always add up to a whole number of steps.
struct MaxCase {
    int mN, mC, mK, mRt, mRb, mCl, mCr, mHo, mWo;
};
// Plain 2 x 2 windows, odd pads on every side, 3 x 3 windows, K = 1 with pads (pooled rows beyond the input).
const MaxCase kMaxCases[] = {{2, 3, 2, 0, 0, 0, 0, 4, 5}, {1, 2, 2, 1, 0, 0, 1, 3, 3}, {2, 1, 2, 1, 1, 1, 1, 4, 3},
                             {1, 2, 3, 1, 2, 2, 0, 3, 2}, {1, 1, 1, 0, 1, 1, 0, 3, 4}, {3, 2, 2, 0, 0, 0, 0, 1, 1}};

// The row forms of MAXPOOL's passes choose and scatter exactly as the element bodies do.
TEST(PoolRoutinesTest, MaxPoolRowsMatchTheElementBodies) {
    for (const MaxCase& t : kMaxCases) {
        SCOPED_TRACE(testing::Message() << "K " << t.mK << " pads " << t.mRt << t.mRb << t.mCl << t.mCr);
        // The windows tile the padded input without overlap, so its height is K * mHo less the two
        // row pads. The second case gives 2 * 3 - 1 - 0 = 5 rows and 5 columns; the K = 1 case
        // gives a 2 x 3 input for a 3 x 4 output.
        int ih = t.mK * t.mHo - t.mRt - t.mRb, iw = t.mK * t.mWo - t.mCl - t.mCr;
        int inCount = t.mN * t.mC * ih * iw, outCount = t.mN * t.mC * t.mHo * t.mWo;
        std::vector<float> x(static_cast<size_t>(inCount));
        // The values repeat every nine elements: i = 0 and i = 9 both leave remainder 2 and give
        // -1. Larger windows therefore meet equal maxima, and the maps reveal which one was
        // chosen.
        for (int i = 0; i < inCount; ++i) x[static_cast<size_t>(i)] = gridValue(i);
        // -9 lies outside gridValue's range of -2 to 2, so a cell that only one of the two sides
        // writes shows up as a difference.
        std::vector<float> y(outCount, -9.0f), rows(outCount, -9.0f), cols(outCount, -9.0f);
        std::vector<float> wy(outCount, -9.0f), wRows(outCount, -9.0f), wCols(outCount, -9.0f);
        PoolWindow win{t.mK, kPoolModeMax, t.mRt, t.mRb, t.mCl, t.mCr};
        maxPoolCompY(y.data(), x.data(), rows.data(), cols.data(), t.mN, t.mC, t.mHo, t.mWo, win);
        // The element body handles one output index per call, so the loop over outCount makes up
        // the whole pass.
        for (int i = 0; i < outCount; ++i)
            maxPoolCompYElem(i, wy.data(), x.data(), wRows.data(), wCols.data(), t.mHo, t.mWo, t.mK, kPoolModeMax,
                             t.mRt, t.mRb, t.mCl, t.mCr);
        EXPECT_EQ(y, wy);
        EXPECT_EQ(rows, wRows);
        EXPECT_EQ(cols, wCols);

        std::vector<float> dy(static_cast<size_t>(outCount));
        // Each pooled cell gets its own nonzero delta, so a value in dx tells which cell it came
        // from.
        for (int i = 0; i < outCount; ++i) dy[static_cast<size_t>(i)] = 1.0f + static_cast<float>(i);
        // Where the backward fills dx itself, what was there before must not show through.
        float before = maxPoolBackwardFillsDelta(ih, iw, win) ? -7.0f : 0.0f;
        // The reference array starts at zero. If the pass does not fill dx itself, dx has to start
        // at zero as well, or the two could not match where nothing is scattered.
        std::vector<float> dx(static_cast<size_t>(inCount), before), wdx(static_cast<size_t>(inCount), 0.0f);
        // Takes the maps from the forward pass above and the same window; the sizes passed here
        // are those of the input, not of the pooled output.
        maxPoolCompD(dx.data(), dy.data(), rows.data(), cols.data(), t.mN, t.mC, ih, iw, win);
        for (int i = 0; i < inCount; ++i)
            maxPoolCompDElem(i, wdx.data(), dy.data(), rows.data(), cols.data(), ih, iw, t.mK, kPoolModeMax, t.mRt,
                             t.mRb, t.mCl, t.mCr);
        EXPECT_EQ(dx, wdx);
    }
}

// The row forms of AVEPOOL's passes give bit for bit what the element bodies give.
// In channel blocks of 8 and 16 MAXPOOL chooses and scatters as on the plain arrays (the same maps, in the
// blocks' layout), every case above with its channels widened to whole blocks.
TEST(PoolRoutinesTest, MaxPoolInChannelBlocksMatchesThePlainPasses) {
    for (int b : {8, 16}) {
        for (MaxCase t : kMaxCases) {
            // t is a copy, so widening it leaves the shared table unchanged for the next block
            // size. Multiplying by b makes the channel count divisible by b: 3 channels become 24
            // or 48.
            t.mC *= b;
            SCOPED_TRACE(testing::Message() << "b " << b << " K " << t.mK << " pads " << t.mRt << t.mRb << t.mCl << t.mCr);
            int ih = t.mK * t.mHo - t.mRt - t.mRb, iw = t.mK * t.mWo - t.mCl - t.mCr;
            int inCount = t.mN * t.mC * ih * iw, outCount = t.mN * t.mC * t.mHo * t.mWo;
            std::vector<float> x(static_cast<size_t>(inCount)), dy(static_cast<size_t>(outCount));
            for (int i = 0; i < inCount; ++i) x[static_cast<size_t>(i)] = gridValue(i);
            for (int i = 0; i < outCount; ++i) dy[static_cast<size_t>(i)] = 1.0f + static_cast<float>(i);
            PoolWindow win{t.mK, kPoolModeMax, t.mRt, t.mRb, t.mCl, t.mCr};
            float before = maxPoolBackwardFillsDelta(ih, iw, win) ? -7.0f : 0.0f;
            std::vector<float> y(outCount), rows(outCount), cols(outCount), dx(inCount, before);
            maxPoolCompY(y.data(), x.data(), rows.data(), cols.data(), t.mN, t.mC, t.mHo, t.mWo, win);
            maxPoolCompD(dx.data(), dy.data(), rows.data(), cols.data(), t.mN, t.mC, ih, iw, win);

            // dxb needs no conversion before the pass, because a constant fill is the same in
            // either layout.
            std::vector<float> xb(x.size()), dyb(dy.size()), yb(outCount), bRows(outCount, -9.0f),
                bCols(outCount, -9.0f), dxb(inCount, before), back(inCount), yBack(outCount);
            // Input and deltas are put into blocks first, each with its own plane size: ih * iw
            // for the input side, mHo * mWo for the pooled side.
            convertChannelBlocks(xb.data(), b, x.data(), 1, t.mN, t.mC, ih * iw);
            convertChannelBlocks(dyb.data(), b, dy.data(), 1, t.mN, t.mC, t.mHo * t.mWo);
            // The last argument gives the block size; the calls above leave it out and work on
            // plain arrays.
            maxPoolCompY(yb.data(), xb.data(), bRows.data(), bCols.data(), t.mN, t.mC, t.mHo, t.mWo, win, b);
            maxPoolCompD(dxb.data(), dyb.data(), bRows.data(), bCols.data(), t.mN, t.mC, ih, iw, win, b);
            convertChannelBlocks(yBack.data(), 1, yb.data(), b, t.mN, t.mC, t.mHo * t.mWo);
            convertChannelBlocks(back.data(), 1, dxb.data(), b, t.mN, t.mC, ih * iw);
            std::vector<float> rowsBack(outCount), colsBack(outCount);
            // The maps are float arrays with one entry per pooled cell, so they can be converted
            // like the pooled values. Only positions in the array change, not the row and column
            // numbers stored there.
            convertChannelBlocks(rowsBack.data(), 1, bRows.data(), b, t.mN, t.mC, t.mHo * t.mWo);
            convertChannelBlocks(colsBack.data(), 1, bCols.data(), b, t.mN, t.mC, t.mHo * t.mWo);
            EXPECT_EQ(yBack, y);
            EXPECT_EQ(rowsBack, rows);
            EXPECT_EQ(colsBack, cols);
            EXPECT_EQ(back, dx);
        }
    }
}

TEST(PoolRoutinesTest, AvePoolRowsMatchTheElementBodies) {
    for (const MaxCase& t : kMaxCases) {
        SCOPED_TRACE(testing::Message() << "K " << t.mK << " pads " << t.mRt << t.mRb << t.mCl << t.mCr);
        int ih = t.mK * t.mHo - t.mRt - t.mRb, iw = t.mK * t.mWo - t.mCl - t.mCr;
        int inCount = t.mN * t.mC * ih * iw, outCount = t.mN * t.mC * t.mHo * t.mWo;
        std::vector<float> x(static_cast<size_t>(inCount)), dy(static_cast<size_t>(outCount));
        // The factors 0.3 and 0.01 give values that are mostly not exact in binary, so sums round.
        // The exact comparison below can then notice a different order of additions, which the
        // multiples of 0.5 used for max pooling would hide.
        for (int i = 0; i < inCount; ++i)
            x[static_cast<size_t>(i)] = gridValue(i) * 0.3f + 0.01f * static_cast<float>(i);
        for (int i = 0; i < outCount; ++i) dy[static_cast<size_t>(i)] = gridValue(i + 5) + 0.1f;
        PoolWindow win{t.mK, kPoolModeAve, t.mRt, t.mRb, t.mCl, t.mCr};
        std::vector<float> y(outCount, -9.0f), wy(outCount, -9.0f);
        avePoolCompY(y.data(), x.data(), t.mN, t.mC, t.mHo, t.mWo, win);
        for (int i = 0; i < outCount; ++i)
            avePoolCompYElem(i, wy.data(), x.data(), t.mHo, t.mWo, t.mK, kPoolModeAve, t.mRt, t.mRb, t.mCl, t.mCr);
        EXPECT_EQ(y, wy);
        // Average pooling has no maps to hand over, so the backward pass depends only on dy and
        // the window. Both arrays start at -9 instead of zero, and an entry written by just one
        // side would differ.
        std::vector<float> dx(inCount, -9.0f), wdx(inCount, -9.0f);
        avePoolCompD(dx.data(), dy.data(), t.mN, t.mC, ih, iw, win);
        for (int i = 0; i < inCount; ++i)
            avePoolCompDElem(i, wdx.data(), dy.data(), ih, iw, t.mK, kPoolModeAve, t.mRt, t.mRb, t.mCl, t.mCr);
        EXPECT_EQ(dx, wdx);
    }
}

}  // namespace
