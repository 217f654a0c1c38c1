/*
 * Checks the random generator against a local copy of its recurrence, and the choice of a run's
 * seed from VORN_SEED plus an offset, or from the clock. The generator tests seed first and then
 * draw, since the sequence depends on the calling thread's own state. The seed tests change the
 * environment through a guard object that puts it back at scope end. The offset has no such guard
 * and is set back to 0 by hand.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "backend/Random.h"

namespace {

// Independent realisation of the generator for comparison.
int lcgNext(uint32_t& state) {
    // Unsigned arithmetic wraps modulo 2^32, and the value returned is bits 16 to 30 of the new
    // state. State 1 becomes 2745024, which shifted right by 16 gives 41.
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

// Sets VORN_SEED for the lifetime of the object (unset for null) and restores what was there.
struct SeedVariable {
    explicit SeedVariable(const char* value) {
        const char* old = getenv("VORN_SEED");
        mHadOld = old != nullptr;
        // The text is copied because the pointer from getenv may not survive the setenv or
        // unsetenv that follows.
        if (mHadOld) mOld = old;
        if (value != nullptr) setenv("VORN_SEED", value, 1);
        else unsetenv("VORN_SEED");
    }
    ~SeedVariable() {
        if (mHadOld) setenv("VORN_SEED", mOld.c_str(), 1);
        else unsetenv("VORN_SEED");
    }
    bool mHadOld = false;
    std::string mOld;
};

TEST(RandomTest, RunSeedIsTheVariableWhenSet) {
    const struct {
        const char* mText;
        unsigned int mSeed;
    } kCases[] = {{"0", 0u}, {"42", 42u}, {"007", 7u}, {"4294967295", 0xFFFFFFFFu}};
    for (const auto& t : kCases) {
        SCOPED_TRACE(t.mText);
        SeedVariable seed(t.mText);
        EXPECT_EQ(runSeed(), t.mSeed);
    }
}

TEST(RandomTest, AProcessOffsetIsAddedToTheSeedWrappingAround) {
    const struct {
        const char* mText;
        unsigned int mOffset, mSeed;
    } kCases[] = {{"42", 0u, 42u}, {"42", 3u, 45u}, {"4294967295", 2u, 1u}};
    for (const auto& t : kCases) {
        SCOPED_TRACE(t.mOffset);
        SeedVariable seed(t.mText);
        setRunSeedOffset(t.mOffset);
        EXPECT_EQ(runSeed(), t.mSeed);
    }
    // The offset outlives the loop, so it goes back to 0 before the seed is read again here or in
    // another test.
    setRunSeedOffset(0);
    SeedVariable seed("42");
    EXPECT_EQ(runSeed(), 42u);
}

TEST(RandomTest, RunSeedIsTheClockWithoutTheVariable) {
    SeedVariable seed(nullptr);
    // Two clock readings bracket the call, so a second that ticks over in between does not fail
    // the test.
    unsigned int before = static_cast<unsigned int>(time(nullptr));
    unsigned int value = runSeed();
    unsigned int after = static_cast<unsigned int>(time(nullptr));
    EXPECT_GE(value, before);
    EXPECT_LE(value, after);
}

TEST(RandomTest, RunSeedStopsOnAValueThatIsNoSeed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // OpenMP and OpenBLAS threads are running
    const char* const kBad[] = {"", "abc", "-1", "12x", " 5", "4294967296", "1e3"};
    for (const char* text : kBad) {
        SCOPED_TRACE(text);
        SeedVariable seed(text);
        // Death tests match standard error only, hence the dup2 that sends standard output there
        // before the call.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                runSeed();
            },
            testing::ExitedWithCode(1),
            "VORN_SEED must be a non-negative integer below 4294967296, it is \"" + std::string(text) + "\"\n");
    }
}

}  // namespace
