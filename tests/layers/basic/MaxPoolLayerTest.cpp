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

struct PoolCase {
    int mN, mC, mH, mW, mK, mRt, mRb, mCl, mCr;
};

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
        mPool.setInputShape(t.mN, t.mC, t.mH, t.mW);
        mUnpool.setInputShape(t.mN, t.mC, mPool.mOutH, mPool.mOutW);
        mPool.initLayer();
        mUnpool.initLayer();
    }
    int inCount() const { return mPool.mInN * mPool.mInC * mPool.mInH * mPool.mInW; }
    int outCount() const { return mPool.mInN * mPool.mOutC * mPool.mOutH * mPool.mOutW; }
    LayerRig mRig;
    IdPool mPool;
    IdPool mUnpool;
};

}  // namespace

TEST(MaxPoolLayerTest, WindowMaximumKeepsTheFirstTieAndNegativeValues) {
    PairFixture f({1, 1, 2, 4, 2, 0, 0, 0, 0});
    // Window 0: all negative; window 1: two equal maxima at (0, 3) and (1, 2).
    std::vector<float> y = runLayerForward(&f.mPool, {-3.f, -1.f, 0.f, 5.f, -2.f, -4.f, 5.f, 1.f});
    EXPECT_EQ(y, (std::vector<float>{-1.f, 5.f}));
    EXPECT_EQ(readBlock(f.mPool.mMaxRowIdx->mBlock), (std::vector<float>{0.f, 0.f}));
    EXPECT_EQ(readBlock(f.mPool.mMaxColIdx->mBlock), (std::vector<float>{1.f, 3.f}));
    EXPECT_EQ(f.mUnpool.mMaxRowIdx->mBlock->mData, f.mPool.mMaxRowIdx->mBlock->mData);
    // Each output delta lands at exactly one input position.
    EXPECT_EQ(runLayerBackward(&f.mPool, {7.f, 9.f}), (std::vector<float>{0, 7, 0, 9, 0, 0, 0, 0}));
    // MAXUS puts values back where the maxima were and returns the delta found there.
    EXPECT_EQ(runLayerForward(&f.mUnpool, {2.f, 3.f}), (std::vector<float>{0, 2, 0, 3, 0, 0, 0, 0}));
    EXPECT_EQ(runLayerBackward(&f.mUnpool, {1, 2, 3, 4, 5, 6, 7, 8}), (std::vector<float>{2.f, 4.f}));
}

TEST(MaxPoolLayerTest, PaddingIsNeverChosen) {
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
            cfg.mStep = 1e-2f;
            std::vector<float> x = spreadValues(f.inCount(), 81u);
            checkGradient(
                "MAXPOOL", x, f.outCount(), cfg,
                [&](const std::vector<float>& in, std::vector<float>& y) { y = runLayerForward(&f.mPool, in); },
                [&](const std::vector<float>& dy, std::vector<float>& dx) { dx = runLayerBackward(&f.mPool, dy); });
            // MAXUS after its MAXPOOL: linear in its input for the choices the pooling made.
            std::vector<float> u = randomVector(f.outCount(), 82u);
            checkGradient(
                "MAXUS", u, f.inCount(), cfg,
                [&](const std::vector<float>& in, std::vector<float>& y) { y = runLayerForward(&f.mUnpool, in); },
                [&](const std::vector<float>& dy, std::vector<float>& dx) { dx = runLayerBackward(&f.mUnpool, dy); });
        }
    }
}

TEST(MaxPoolLayerTest, CreateFindsThePartnerAmongEarlierLayers) {
    LayerDesc desc = describeLayer("MAXUS", 9);
    desc.mInts["saveLayerId"] = 3;
    IdPool pool(3, PoolMode::MaxPool, nullptr, 2, 0, 0, 0, 0);
    IdPool other(5, PoolMode::MaxPool, nullptr, 2, 0, 0, 0, 0);
    std::unique_ptr<VexFatherLayer> layer(createLayer(desc, {&other, &pool}));
    MaxPoolLayer* unpool = dynamic_cast<MaxPoolLayer*>(layer.get());
    ASSERT_NE(unpool, nullptr);
    EXPECT_EQ(unpool->mSaveLayer, &pool);
    EXPECT_EQ(unpool->mLayerType, 7);
    EXPECT_EQ(unpool->mLayerId, 9);
    EXPECT_EQ(unpool->mMode, PoolMode::MaxUnpool);

    desc.mInts["saveLayerId"] = 4;
    EXPECT_EXIT(
        {
            dup2(2, 1);
            createLayer(desc, {&other, &pool});
        },
        ::testing::ExitedWithCode(1), "Max encode layers is after decode layer\r\n");
}

TEST(MaxPoolLayerDeathTest, ShapesTheKernelsCannotServeAreRejected) {
    EXPECT_EXIT(
        {
            dup2(2, 1);
            IdPool layer(3, PoolMode::MaxPool, nullptr, 2, 0, 0, 0, 0);
            layer.setInputShape(1, 1, 4, 5);
        },
        ::testing::ExitedWithCode(1), "MAXPOOL layer 3: input 4 x 5 with pads 0 0 0 0 is not a multiple");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            IdPool layer(3, PoolMode::MaxPool, nullptr, 3, 0, 3, 0, 0);
            layer.setInputShape(1, 1, 3, 3);
        },
        ::testing::ExitedWithCode(1), "MAXPOOL layer 3: pads 0 3 0 0 must lie in");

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
