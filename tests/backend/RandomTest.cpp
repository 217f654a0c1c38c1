#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "backend/Random.h"

namespace {

// Independent realisation of the generator for comparison.
int lcgNext(uint32_t& state) {
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFF);
}

TEST(RandomTest, FirstValuesOfSeedOne) {
    vornSrand(1);
    EXPECT_EQ(vornRand(), 41);
    EXPECT_EQ(vornRand(), 18467);
    EXPECT_EQ(vornRand(), 6334);
}

TEST(RandomTest, MatchesTheRecurrence) {
    const unsigned int kSeeds[] = {0u, 1u, 7u, 123456789u, 0xFFFFFFFFu};
    for (unsigned int seed : kSeeds) {
        SCOPED_TRACE(seed);
        vornSrand(seed);
        uint32_t state = seed;
        for (int k = 0; k < 1000; ++k) {
            int v = vornRand();
            ASSERT_EQ(v, lcgNext(state));
            ASSERT_GE(v, 0);
            ASSERT_LE(v, kVornRandMax);
        }
    }
}

TEST(RandomTest, StateIsPerThread) {
    vornSrand(1);
    int firstOther = -1;
    std::thread other([&firstOther] {
        vornSrand(99);
        for (int k = 0; k < 10; ++k) vornRand();
        vornSrand(5);
        firstOther = vornRand();
    });
    other.join();
    uint32_t state = 5;
    EXPECT_EQ(firstOther, lcgNext(state));
    EXPECT_EQ(vornRand(), 41);  // the other thread's seeding left this thread's state alone
}

}  // namespace
