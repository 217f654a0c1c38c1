/*
 * Checks clipping of a gradient by its norm: a gradient whose norm exceeds the limit is scaled by
 * limit / norm, otherwise it stays as it is. The scratch memory comes from a pool, or from the
 * host when the pool is absent or too small, and must be given back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "layers/basic/ParamUpdate.h"
#include "memory/MemoryPool.h"

namespace {

struct ClipCase {
    const char* mName;
    std::vector<float> mG;
    float mLimit;
    float mFactor;  // expected scale; 1 means untouched
};

TEST(ParamUpdateTest, ClipGradNorm) {
    MemoryPool pool("Api pool CPU", 1, 0.0001f);
    std::vector<float> big(1000, 0.0f);
    big[0] = 6.0f;
    big[999] = 8.0f;  // norm 10 across two reduction blocks
    const ClipCase kCases[] = {
        {"norm exactly 5", {3.0f, 4.0f}, 5.0f, 1.0f},      {"norm 10 halved", {6.0f, 8.0f}, 5.0f, 0.5f},
        {"norm 10 over 1000 floats", big, 5.0f, 0.5f},     {"below the limit", {0.3f, 0.4f}, 5.0f, 1.0f},
        {"zero gradient", {0.0f, 0.0f, 0.0f}, 5.0f, 1.0f},
    };
    for (const ClipCase& t : kCases) {
        SCOPED_TRACE(t.mName);
        std::vector<float> g = t.mG;
        clipGradNormPooled(g.data(), static_cast<int>(g.size()), t.mLimit, &pool);
        // Exact comparison works because the factors are 1 and 0.5, which lose no bits.
        for (size_t i = 0; i < g.size(); ++i) EXPECT_EQ(g[i], t.mG[i] * t.mFactor) << i;
    }
    // The scratch ranges went back: the whole sub-pool is one free range again.
    ASSERT_NE(pool.mSubPools[0].mFreeList.mHead, nullptr);
    EXPECT_EQ(pool.mSubPools[0].mUsedList.mHead, nullptr);
    EXPECT_EQ(pool.mSubPools[0].mFreeList.mHead->mNext, nullptr);
}

// Comparisons with NaN are false, so a plain "norm > limit" would skip the scaling. The finite
// second value turning NaN shows that it took place.
TEST(ParamUpdateTest, NanNormScalesToo) {
    MemoryPool pool("Api pool GPU", 0, 0.0001f);
    std::vector<float> g = {NAN, 1.0f};
    clipGradNormPooled(g.data(), 2, 5.0f, &pool);
    EXPECT_TRUE(std::isnan(g[0]));
    EXPECT_TRUE(std::isnan(g[1]));
}

TEST(ParamUpdateTest, PoolWithoutRoomFallsBackToHostScratch) {
    MemoryPool empty("Api pool CPU", 1, 0.0f);
    std::vector<float> g = {6.0f, 8.0f};
    clipGradNormPooled(g.data(), 2, 5.0f, &empty);
    // The first call leaves {3, 4} with norm 5, so limit 2.5 halves it again to {1.5, 2}.
    clipGradNormPooled(g.data(), 2, 2.5f, nullptr);
    EXPECT_EQ(g[0], 1.5f);
    EXPECT_EQ(g[1], 2.0f);
}

}  // namespace
