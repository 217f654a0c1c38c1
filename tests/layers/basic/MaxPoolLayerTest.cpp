/*
 * Checks max pooling and the unpooling that mirrors it. A pooling forward stores the row and
 * column of each window's maximum, and its backward sends each output delta to that position. The
 * partnered unpooling shares these two maps: it scatters its input to the stored positions and
 * gathers deltas from them. The pooling therefore has to get its shape first and run its forward
 * first. Further tests cover windows with a stride of their own, and the exits on shapes, pads and
 * partners that do not fit.
 */
#include "layers/basic/MaxPoolLayer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "layers/LayerFactory.h"
#include "support/GradCheck.h"
#include "support/LayerDescs.h"
#include "support/LayerRig.h"

namespace {

// mRt and mRb pad rows before the first and after the last, mCl and mCr do the same for columns;
// mK is the window side.
struct PoolCase {
    int mN, mC, mH, mW, mK, mRt, mRb, mCl, mCr;
};

// Each padded side is a multiple of mK: in the second case 4 + 1 + 1 = 6 and 5 + 0 + 1 = 6 with mK
// 3 give a 2 x 2 output.
const PoolCase kPoolCases[] = {
    {2, 2, 4, 4, 2, 0, 0, 0, 0},
    {1, 2, 4, 5, 3, 1, 1, 0, 1},
    {2, 1, 5, 7, 2, 1, 0, 0, 1},
    {1, 1, 6, 3, 3, 0, 0, 2, 1},
};

// Distinct values at least 0.1 apart in random order, so a finite-difference step never changes a choice.
std::vector<float> spreadValues(int count, unsigned seed) {
    std::vector<float> keys = randomVector(count, seed);
    std::vector<float> values(count);
    for (int i = 0; i < count; ++i) {
        int rank = 0;
        // Counts the smaller keys and breaks ties by index, so the ranks are 0 to count - 1
        // without repeats; rank 0 becomes -1 and rank 10 becomes 0.
        for (int j = 0; j < count; ++j) rank += keys[j] < keys[i] || (keys[j] == keys[i] && j < i);
        values[i] = 0.1f * static_cast<float>(rank) - 1.f;
    }
    return values;
}

// A pooling layer with the type code and ID the factory would give it.
struct IdPool : MaxPoolLayer {
    IdPool(int id, PoolMode mode, VexFatherLayer* partner, int k, int rt, int rb, int cl, int cr)
        : MaxPoolLayer(mode, partner, k, rt, rb, cl, cr) {
        setLayerIdentity(this, poolModeName(mode), id);
    }
};

// A MAXPOOL layer and the MAXUS layer that mirrors it.
struct PairFixture {
    explicit PairFixture(const PoolCase& t, int apiType = 1)
        : mRig(1 << 18, apiType),
          mPool(3, PoolMode::MaxPool, nullptr, t.mK, t.mRt, t.mRb, t.mCl, t.mCr),
          mUnpool(4, PoolMode::MaxUnpool, &mPool, t.mK, t.mRt, t.mRb, t.mCl, t.mCr) {
        mRig.attach(&mPool);
        mRig.attach(&mUnpool);
        // The pool's shape comes first, because its mOutH and mOutW are the unpooling's input
        // size.
        mPool.setInputShape(t.mN, t.mC, t.mH, t.mW);
        mUnpool.setInputShape(t.mN, t.mC, mPool.mOutH, mPool.mOutW);
        // The pool is also initialised first, since the unpooling uses the pool's index maps and
        // not maps of its own.
        mPool.initLayer();
        mUnpool.initLayer();
    }
    int inCount() const { return mPool.mInN * mPool.mInC * mPool.mInH * mPool.mInW; }
    // Also the input size of the unpooling, just as inCount is its output size.
    int outCount() const { return mPool.mInN * mPool.mOutC * mPool.mOutH * mPool.mOutW; }
    // Members are destroyed in reverse order: the unpooling goes before the partner it points to,
    // and the rig goes last.
    LayerRig mRig;
    IdPool mPool;
    IdPool mUnpool;
};

}  // namespace

TEST(MaxPoolLayerTest, WindowMaximumKeepsTheFirstTieAndNegativeValues) {
    // One plane of 2 x 4 with window 2: the rows are -3 -1 0 5 and -2 -4 5 1.
    PairFixture f({1, 1, 2, 4, 2, 0, 0, 0, 0});
    // Window 0: all negative; window 1: two equal maxima at (0, 3) and (1, 2).
    std::vector<float> y = runLayerForward(&f.mPool, {-3.f, -1.f, 0.f, 5.f, -2.f, -4.f, 5.f, 1.f});
    EXPECT_EQ(y, (std::vector<float>{-1.f, 5.f}));
    // The maps hold positions in the whole plane, stored as floats: window 1 spans columns 2 and
    // 3, and its entry is 3, not 1.
    EXPECT_EQ(readBlock(f.mPool.mMaxRowIdx->mBlock), (std::vector<float>{0.f, 0.f}));
    EXPECT_EQ(readBlock(f.mPool.mMaxColIdx->mBlock), (std::vector<float>{1.f, 3.f}));
    // Equal pointers show that the unpooling reads the pool's own map, so it sees each new pooling
    // forward without a copy.
    EXPECT_EQ(f.mUnpool.mMaxRowIdx->mBlock->mData, f.mPool.mMaxRowIdx->mBlock->mData);
    // Each output delta lands at exactly one input position.
    EXPECT_EQ(runLayerBackward(&f.mPool, {7.f, 9.f}), (std::vector<float>{0, 7, 0, 9, 0, 0, 0, 0}));
    // MAXUS puts values back where the maxima were and returns the delta found there.
    EXPECT_EQ(runLayerForward(&f.mUnpool, {2.f, 3.f}), (std::vector<float>{0, 2, 0, 3, 0, 0, 0, 0}));
    // Only positions 1 and 3 are read, so of the deltas 1 to 8 just 2 and 4 come back.
    EXPECT_EQ(runLayerBackward(&f.mUnpool, {1, 2, 3, 4, 5, 6, 7, 8}), (std::vector<float>{2.f, 4.f}));
}

TEST(MaxPoolLayerTest, PaddingIsNeverChosen) {
    // One row above and one column to the left make 4 x 4, so the first window holds a single real
    // value. With every input at -5, a pad counted as 0 would win.
    PairFixture f({1, 1, 3, 3, 2, 1, 0, 1, 0});
    std::vector<float> y = runLayerForward(&f.mPool, std::vector<float>(9, -5.f));
    EXPECT_EQ(y, std::vector<float>(4, -5.f));
}

TEST(MaxPoolLayerTest, GradientsMatchFiniteDifferences) {
    for (const PoolCase& t : kPoolCases) {
        for (int apiType : {1, 0}) {  // working copies of the maps are views, or copies carried back
            SCOPED_TRACE(std::to_string(t.mH) + "x" + std::to_string(t.mW) + " k" + std::to_string(t.mK) + " api " +
                         std::to_string(apiType));
            PairFixture f(t, apiType);
            GradCheck cfg;
            // A step of 0.01 stays far below the 0.1 gap between the values, so each window keeps
            // its maximum.
            cfg.mStep = 1e-2f;
            std::vector<float> x = spreadValues(f.inCount(), 81u);
            checkGradient(
                "MAXPOOL", x, f.outCount(), cfg,
                [&](const std::vector<float>& in, std::vector<float>& y) { y = runLayerForward(&f.mPool, in); },
                [&](const std::vector<float>& dy, std::vector<float>& dx) { dx = runLayerBackward(&f.mPool, dy); });
            // MAXUS after its MAXPOOL: linear in its input for the choices the pooling made.
            std::vector<float> u = randomVector(f.outCount(), 82u);
            // The maps are those of the last pooling forward in the check above. Its steps changed
            // no choice, so they still describe x and stay fixed while u varies.
            checkGradient(
                "MAXUS", u, f.inCount(), cfg,
                [&](const std::vector<float>& in, std::vector<float>& y) { y = runLayerForward(&f.mUnpool, in); },
                [&](const std::vector<float>& dy, std::vector<float>& dx) { dx = runLayerBackward(&f.mUnpool, dy); });
        }
    }
}

TEST(MaxPoolLayerTest, CreateFindsThePartnerAmongEarlierLayers) {
    LayerDesc desc = describeLayer("MAXUS", 9);
    // The partner is named by layer ID.
    desc.mInts["saveLayerId"] = 3;
    IdPool pool(3, PoolMode::MaxPool, nullptr, 2, 0, 0, 0, 0);
    IdPool other(5, PoolMode::MaxPool, nullptr, 2, 0, 0, 0, 0);
    // The pool stands second in the list, behind a pool with ID 5, so a search that took the first
    // pooling layer would fail here. The created layer only points to its partner, which lives on
    // the stack.
    std::unique_ptr<VexFatherLayer> layer(createLayer(desc, {&other, &pool}));
    MaxPoolLayer* unpool = dynamic_cast<MaxPoolLayer*>(layer.get());
    ASSERT_NE(unpool, nullptr);
    EXPECT_EQ(unpool->mSaveLayer, &pool);
    EXPECT_EQ(unpool->mLayerType, 7);
    EXPECT_EQ(unpool->mLayerId, 9);
    EXPECT_EQ(unpool->mMode, PoolMode::MaxUnpool);
    // The partner's maps are read plain by the unpooling, so it takes its input plain; others keep blocks.
    EXPECT_EQ(pool.inputChannelBlock(8), 1);
    EXPECT_EQ(other.inputChannelBlock(8), 8);
    EXPECT_EQ(unpool->inputChannelBlock(8), 1);

    // No earlier layer has ID 4, so creation must end the process.
    desc.mInts["saveLayerId"] = 4;
    // EXPECT_EXIT matches its pattern against stderr, while the message goes to stdout; dup2 joins
    // the two. The statement runs in a child process, so the test's own stdout is untouched.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            createLayer(desc, {&other, &pool});
        },
        ::testing::ExitedWithCode(1), "Max encode layers is after decode layer\r\n");
}

TEST(MaxPoolLayerDeathTest, ShapesTheKernelsCannotServeAreRejected) {
    // The height 4 fits window 2 but the width 5 does not, and side-by-side windows must cover the
    // plane exactly.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            IdPool layer(3, PoolMode::MaxPool, nullptr, 2, 0, 0, 0, 0);
            layer.setInputShape(1, 1, 4, 5);
        },
        ::testing::ExitedWithCode(1), "MAXPOOL layer 3: input 4 x 5 with pads 0 0 0 0 is not a multiple");
    // 3 + 3 = 6 is a multiple of 3, so only the pad rule can stop this shape: a pad as large as
    // the window would leave a window with no real value.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            IdPool layer(3, PoolMode::MaxPool, nullptr, 3, 0, 3, 0, 0);
            layer.setInputShape(1, 1, 3, 3);
        },
        ::testing::ExitedWithCode(1), "MAXPOOL layer 3: pads 0 3 0 0 must lie in");

    // mC, mH and mW are the unpooling's input. Its output side is the input side times mUnpoolK
    // less the pads: 2 * 3 = 6, or 2 * 2 - 1 = 3.
    struct Mirror {
        int mPoolK, mUnpoolK, mUnpoolRt, mC, mH, mW;
    };
    // A MAXPOOL 2 on 1 x 4 x 4 gives 1 x 2 x 2; each MAXUS below breaks the mirror in one way.
    const Mirror kMirrors[] = {
        {2, 2, 0, 2, 2, 2},  // other channel count
        {2, 2, 0, 1, 2, 1},  // other input size
        {2, 3, 0, 1, 2, 2},  // output 6 x 6, not 4 x 4
        {2, 2, 1, 1, 2, 2},  // output 3 x 4
    };
    for (const Mirror& m : kMirrors) {
        EXPECT_EXIT(
            {
                dup2(2, 1);
                IdPool pool(3, PoolMode::MaxPool, nullptr, m.mPoolK, 0, 0, 0, 0);
                pool.setInputShape(1, 1, 4, 4);
                IdPool unpool(4, PoolMode::MaxUnpool, &pool, m.mUnpoolK, m.mUnpoolRt, 0, 0, 0);
                unpool.setInputShape(1, m.mC, m.mH, m.mW);
            },
            ::testing::ExitedWithCode(1), "MAXUS layer 4: .* does not mirror MAXPOOL layer 3");
    }
    // The partner is itself an unpooling layer. Its own shape was never set, yet the exit has to
    // name its kind and not a size.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            IdPool pool(3, PoolMode::MaxPool, nullptr, 2, 0, 0, 0, 0);
            pool.setInputShape(1, 1, 4, 4);
            IdPool first(4, PoolMode::MaxUnpool, &pool, 2, 0, 0, 0, 0);
            IdPool second(5, PoolMode::MaxUnpool, &first, 2, 0, 0, 0, 0);
            second.setInputShape(1, 1, 2, 2);
        },
        ::testing::ExitedWithCode(1), "MAXUS layer 5: layer 4 is not a MAXPOOL layer");
}

namespace {
// A MAXPOOL with windows at a stride other than their side.
struct StridedPool : MaxPoolLayer {
    // The stride is the second argument here but the last one of MaxPoolLayer, so the two lists
    // must not be mixed up.
    StridedPool(int k, int s, int rt, int rb, int cl, int cr)
        : MaxPoolLayer(PoolMode::MaxPool, nullptr, k, rt, rb, cl, cr, s) {
        setLayerIdentity(this, "MAXPOOL", 3);
    }
};

// The window maximum by brute force: output (oy, ox) of a plane covers rows oy*s - rt .. + k - 1 and columns
// ox*s - cl .. + k - 1, positions outside the plane skipped.
std::vector<float> stridedMaxReference(const std::vector<float>& x, int planes, int h, int w, int ho, int wo, int k,
                                       int s, int rt, int cl) {
    std::vector<float> y;
    for (int p = 0; p < planes; ++p)
        for (int oy = 0; oy < ho; ++oy)
            for (int ox = 0; ox < wo; ++ox) {
                // A flag marks the first real value, so windows of negative numbers work; starting
                // from best = 0 alone would return 0 for them.
                bool found = false;
                float best = 0.f;
                // With s = 2, rt = 1 and k = 3 the first window covers rows -1 to 1, and row -1 is
                // skipped below.
                for (int r = oy * s - rt; r < oy * s - rt + k; ++r)
                    for (int q = ox * s - cl; q < ox * s - cl + k; ++q) {
                        if (r < 0 || r >= h || q < 0 || q >= w) continue;
                        float v = x[(p * h + r) * w + q];
                        if (!found || v > best) best = v, found = true;
                    }
                y.push_back(best);
            }
    return y;
}
}  // namespace

TEST(MaxPoolLayerTest, OverlappingWindowsTakeEachWindowsMaximum) {
    struct Case {
        int mN, mC, mH, mW, mK, mS, mRt, mRb, mCl, mCr, mHo, mWo;
    };
    // The output side is (side + pads - k) / s + 1, rounded down: 8 + 2 - 3 = 7 gives 3 + 1 = 4,
    // and 9 + 1 - 2 = 8 with stride 3 gives 2 + 1 = 3.
    const Case kCases[] = {
        {2, 2, 8, 8, 3, 2, 1, 1, 1, 1, 4, 4},  // a published network's stem pool: 3 x 3, stride 2, pad 1
        {1, 1, 7, 5, 3, 2, 1, 1, 1, 1, 4, 3},
        {1, 2, 6, 7, 3, 1, 0, 0, 2, 0, 4, 7},
        {1, 1, 9, 9, 2, 3, 0, 1, 1, 0, 3, 3},  // stride above the window: gaps between windows
    };
    for (const Case& t : kCases) {
        SCOPED_TRACE(std::to_string(t.mH) + "x" + std::to_string(t.mW) + " k" + std::to_string(t.mK) + " s" +
                     std::to_string(t.mS));
        LayerRig rig(1 << 18);
        StridedPool pool(t.mK, t.mS, t.mRt, t.mRb, t.mCl, t.mCr);
        rig.attach(&pool);
        pool.setInputShape(t.mN, t.mC, t.mH, t.mW);
        // Stops here on a wrong size, because the reference below is built from mHo and mWo.
        ASSERT_EQ(pool.mOutH, t.mHo);
        ASSERT_EQ(pool.mOutW, t.mWo);
        pool.initLayer();
        std::vector<float> x = randomVector(t.mN * t.mC * t.mH * t.mW, 91u);
        // A maximum is a copy of an input value, so the comparison can be exact.
        EXPECT_EQ(runLayerForward(&pool, x),
                  stridedMaxReference(x, t.mN * t.mC, t.mH, t.mW, t.mHo, t.mWo, t.mK, t.mS, t.mRt, t.mCl));
    }
}

TEST(MaxPoolLayerTest, AnInputChosenByOverlappingWindowsTakesAllTheirDeltas) {
    LayerRig rig(1 << 18);
    StridedPool pool(3, 2, 1, 1, 1, 1);
    rig.attach(&pool);
    pool.setInputShape(1, 1, 3, 3);
    pool.initLayer();
    // The centre is the largest value and lies in all four windows.
    EXPECT_EQ(runLayerForward(&pool, {0, 1, 0, 2, 9, 3, 0, 4, 0}), (std::vector<float>{9, 9, 9, 9}));
    // The four deltas add up at the centre, 1 + 2 + 3 + 4 = 10; plain assignment would leave just
    // one of them.
    EXPECT_EQ(runLayerBackward(&pool, {1, 2, 3, 4}), (std::vector<float>{0, 0, 0, 0, 10, 0, 0, 0, 0}));
}

TEST(MaxPoolLayerTest, StrideZeroOrTheWindowSideKeepsWindowsSideBySide) {
    LayerDesc desc = describeLayer("MAXPOOL", 3);
    for (int stride : {0, 2}) {
        // Both 0 and the window side 2 must select side-by-side windows, so 4 x 6 becomes 2 x 3.
        desc.mInts["stride"] = stride;
        std::unique_ptr<VexFatherLayer> layer(createLayer(desc, {}));
        auto* pool = static_cast<MaxPoolLayer*>(layer.get());
        EXPECT_FALSE(pool->strided());
        pool->setInputShape(1, 1, 4, 6);
        EXPECT_EQ(pool->mOutH, 2);
        EXPECT_EQ(pool->mOutW, 3);
    }
}

TEST(MaxPoolLayerDeathTest, OverlappingWindowsNeedUsablePadsAndNoUnpooling) {
    // A pad of 3 equals the window side and is one above the allowed maximum of 2.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            StridedPool pool(3, 2, 3, 0, 0, 0);
            pool.setInputShape(1, 1, 5, 5);
        },
        ::testing::ExitedWithCode(1), "MAXPOOL layer 3: pads 3 0 must lie in 0 .. kerSize - 1");
    // The width 5 would hold a window of 3, but the height 2 does not, so each side has to be
    // checked by itself.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            StridedPool pool(3, 2, 0, 0, 0, 0);
            pool.setInputShape(1, 1, 2, 5);
        },
        ::testing::ExitedWithCode(1), "MAXPOOL layer 3: input 2 with pads 0 0 is smaller than kerSize 3");
    // The sizes agree, since 8 x 8 pools to 4 x 4, so the stride alone causes the exit. With
    // overlapping windows one input can be the maximum of several, and unpooling would have
    // several values for one place.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            StridedPool pool(3, 2, 1, 1, 1, 1);
            pool.setInputShape(1, 1, 8, 8);
            IdPool unpool(4, PoolMode::MaxUnpool, &pool, 3, 1, 1, 1, 1);
            unpool.setInputShape(1, 1, 4, 4);
        },
        ::testing::ExitedWithCode(1), "MAXUS layer 4: MAXPOOL layer 3 has stride 2, unpooling needs windows side");
}
