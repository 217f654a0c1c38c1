/*
 * Exercises the range allocator at two levels: SubPool directly, and MemoryPool through the free
 * functions that allocate, add references and release. A sub pool splits one region into inclusive
 * index ranges kept in a free list and a used list, and the tests compare those lists as well as
 * the returned pointers. Requests are rounded up to 32 floats, and freed neighbours merge, so
 * after the last release one range covers the region again. The remaining tests cover sizes,
 * failed regions, the report, concurrent use and the use counters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "memory/MemType.h"
#include "memory/MemoryPool.h"

// The sanitizer build must let a failing region allocation return null, as the plain allocator does.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using Range = std::pair<long long, long long>;

// Keeps the list order and does not sort by address, because the order decides which of two
// equally large free ranges is taken.
std::vector<Range> ranges(const LinkCache& list) {
    std::vector<Range> out;
    for (const RangeNode* n = list.mHead; n != nullptr; n = n->mNext) out.emplace_back(n->mStart, n->mEnd);
    return out;
}

TEST(MemoryPoolTest, FreshSubPoolOf1024Floats) {
    SubPool sub(kMemTypeCpu, 1024);
    ASSERT_NE(sub.mBase, nullptr);
    EXPECT_EQ(ranges(sub.mFreeList), (std::vector<Range>{{0, 1023}}));
    // 10 floats round up to 32, so the used range is [0, 31] and the free range begins at 32.
    float* p = sub.subAlloc(10);
    EXPECT_EQ(p, sub.mBase);
    EXPECT_EQ(ranges(sub.mFreeList), (std::vector<Range>{{32, 1023}}));
    EXPECT_EQ(ranges(sub.mUsedList), (std::vector<Range>{{0, 31}}));
    // Only 992 floats are left, and a refused request must not alter the free list.
    EXPECT_EQ(sub.subAlloc(1024), nullptr);
    EXPECT_EQ(ranges(sub.mFreeList), (std::vector<Range>{{32, 1023}}));
}

TEST(MemoryPoolTest, RoundingToMultiplesOf32) {
    struct RoundCase {
        long long mAsk, mGot;
    };
    const RoundCase kRounds[] = {{1, 32}, {31, 32}, {32, 32}, {33, 64}, {64, 64}, {65, 96}};
    for (const RoundCase& t : kRounds) {
        SCOPED_TRACE(t.mAsk);
        SubPool sub(kMemTypeGpu, 256);
        ASSERT_NE(sub.subAlloc(t.mAsk), nullptr);
        // Both ends belong to the range, so its length is end - start + 1.
        EXPECT_EQ(sub.mUsedList.mHead->mEnd - sub.mUsedList.mHead->mStart + 1, t.mGot);
    }
}

TEST(MemoryPoolTest, ExactFitRemovesTheFreeRange) {
    SubPool sub(kMemTypeCpu, 64);
    ASSERT_NE(sub.subAlloc(64), nullptr);
    // Removing the only node has to clear the head and the tail, or a later append would follow a
    // stale tail.
    EXPECT_EQ(sub.mFreeList.mHead, nullptr);
    EXPECT_EQ(sub.mFreeList.mTail, nullptr);
    EXPECT_EQ(sub.subAlloc(1), nullptr);
}

TEST(MemoryPoolTest, MergeSequenceABC) {
    SubPool sub(kMemTypeCpu, 1024);
    float* a = sub.subAlloc(32);
    float* b = sub.subAlloc(32);
    float* c = sub.subAlloc(32);
    EXPECT_EQ(b, a + 32);
    EXPECT_EQ(c, a + 64);
    // Both neighbours of b are still in use, so its range [32, 63] is appended unmerged. Releasing
    // a then extends it down to 0, and releasing c at [64, 95] closes the gap to [96, 1023], which
    // joins three ranges into one.
    EXPECT_EQ(sub.subRelease(b), 1);
    EXPECT_EQ(ranges(sub.mFreeList), (std::vector<Range>{{96, 1023}, {32, 63}}));
    EXPECT_EQ(sub.subRelease(a), 1);
    EXPECT_EQ(ranges(sub.mFreeList), (std::vector<Range>{{96, 1023}, {0, 63}}));
    EXPECT_EQ(sub.subRelease(c), 1);
    EXPECT_EQ(ranges(sub.mFreeList), (std::vector<Range>{{0, 1023}}));
    EXPECT_EQ(sub.mUsedList.mHead, nullptr);
    // The result 0 tells the caller that the pointer is not in the used list.
    EXPECT_EQ(sub.subRelease(c), 0);  // no longer known
}

TEST(MemoryPoolTest, EqualSizeTieGoesToTheLaterRange) {
    SubPool sub(kMemTypeCpu, 1024);
    float* a = sub.subAlloc(64);
    // The two kept ranges lie between the freed ones and stop them from merging with each other or
    // with the rest.
    float* keep1 = sub.subAlloc(32);
    float* b = sub.subAlloc(64);
    float* keep2 = sub.subAlloc(32);
    (void)keep1;
    (void)keep2;
    // Free list after the releases: tail [256, 1023], then a's [0, 63], then b's [96, 159].
    sub.subRelease(a);
    sub.subRelease(b);
    EXPECT_EQ(ranges(sub.mFreeList), (std::vector<Range>{{192, 1023}, {0, 63}, {96, 159}}));
    // 40 rounds up to 64 and fits both freed ranges exactly. b was released last and stands later
    // in the list, so it goes out first.
    EXPECT_EQ(sub.subAlloc(40), b);
    EXPECT_EQ(sub.subAlloc(40), a);
}

TEST(MemoryPoolTest, BestFitPrefersTheSmallestRangeThatFits) {
    SubPool sub(kMemTypeCpu, 1024);
    float* small = sub.subAlloc(32);
    sub.subAlloc(32);
    float* mid = sub.subAlloc(96);
    sub.subAlloc(32);
    sub.subRelease(mid);
    sub.subRelease(small);
    // mid covers 96 floats at [64, 159]. It beats the large range at the end because it is the
    // smallest one with room for 64; small has only 32.
    EXPECT_EQ(sub.subAlloc(64), mid);
    // mid's remainder [128, 159] and small's [0, 31] are both 32 floats: the later in the list wins.
    EXPECT_EQ(sub.subAlloc(32), small);
    EXPECT_EQ(sub.subAlloc(32), mid + 64);
}

TEST(MemoryPoolTest, SharedRangeFreedAtTheSecondRelease) {
    MemoryPool pool("Main pool CPU", 1, 0.000001f);  // 1024 floats
    ASSERT_EQ(pool.mSubPools[0].mLength, 1024);
    float* p = poolAlloc(&pool, 100);
    ASSERT_NE(p, nullptr);
    poolAddRef(&pool, p);
    EXPECT_EQ(pool.mSubPools[0].mUsedList.mHead->mRefCount, 2);
    poolRelease(&pool, p);
    // 100 floats occupy [0, 127], and the range is still used after the first of the two releases.
    EXPECT_EQ(ranges(pool.mSubPools[0].mUsedList), (std::vector<Range>{{0, 127}}));
    poolRelease(&pool, p);
    EXPECT_EQ(pool.mSubPools[0].mUsedList.mHead, nullptr);
    EXPECT_EQ(ranges(pool.mSubPools[0].mFreeList), (std::vector<Range>{{0, 1023}}));
}

TEST(MemoryPoolTest, ZeroFloatsAndUnknownPointersAreRefused) {
    MemoryPool pool("Api pool CPU", 1, 0.000001f);
    EXPECT_EQ(poolAlloc(&pool, 0), nullptr);
    EXPECT_EQ(poolAlloc(&pool, -5), nullptr);
    EXPECT_EQ(pool.mSubPools[0].mUsedList.mHead, nullptr);
    EXPECT_EQ(ranges(pool.mSubPools[0].mFreeList), (std::vector<Range>{{0, 1023}}));
    float stray = 0.0f;
    float* p = poolAlloc(&pool, 32);
    // Pointers the pool did not hand out, and null, must change neither the used list nor the
    // reference count.
    poolRelease(&pool, &stray);
    poolRelease(&pool, nullptr);
    poolAddRef(&pool, &stray);
    EXPECT_EQ(ranges(pool.mSubPools[0].mUsedList), (std::vector<Range>{{0, 31}}));
    EXPECT_EQ(pool.mSubPools[0].mUsedList.mHead->mRefCount, 1);
    poolRelease(&pool, p);
}

TEST(MemoryPoolTest, PoolSizeAndType) {
    struct SizeCase {
        int mIsCpu;
        float mSize;
        int mType;
        long long mLength;
    };
    // Only mIsCpu equal to 1 gives the host type; 0 and 2 both give the device type. The length is
    // the size times 1.024e9, so 0.5 makes 512000000 floats.
    const SizeCase kSizes[] = {{1, 0.5f, kMemTypeCpu, 512000000LL},
                               {0, 0.001f, kMemTypeGpu, 1024000LL},
                               {2, 0.000001f, kMemTypeGpu, 1024LL},
                               {1, 0.0f, kMemTypeCpu, 0LL}};
    for (const SizeCase& t : kSizes) {
        SCOPED_TRACE(t.mSize);
        MemoryPool pool("Back pool", t.mIsCpu, t.mSize);
        EXPECT_EQ(pool.mMemType, t.mType);
        EXPECT_EQ(pool.mSubPoolNum, 1);
        EXPECT_EQ(pool.mSubPools[0].mLength, t.mLength);
        EXPECT_EQ(pool.mSubPools[0].mMemType, t.mType);
        EXPECT_EQ(static_cast<long long>(t.mSize * 1.024e9f), t.mLength);
    }
    MemoryPool empty("Empty", 1, 0.0f);
    EXPECT_EQ(poolAlloc(&empty, 32), nullptr);
}

TEST(MemoryPoolTest, RegionThatCannotBeObtainedOffersNothing) {
    struct RegionCase {
        int mIsCpu;
        float mSize;
        const char* mMessage;
    };
    // 1.0e9 asks for about 1.0e18 floats, more than can be allocated, and 1.0e30 gives a count
    // past the range of long long. NAN expects no message. In each case the pool is still
    // constructed, but with a null base and nothing to hand out.
    const RegionCase kRegions[] = {{1, 1.0e9f, "Alloc CPU Memory byte failure\r\n"},
                                   {0, 1.0e9f, "CUDA Alloc memory error: out of memory\n"},
                                   {1, 1.0e30f, "Alloc CPU Memory byte failure\r\n"},
                                   {0, 1.0e30f, "CUDA Alloc memory error: out of memory\n"},
                                   {1, NAN, ""}};
    for (const RegionCase& t : kRegions) {
        SCOPED_TRACE(testing::Message() << t.mIsCpu << " " << t.mSize);
        testing::internal::CaptureStdout();
        MemoryPool pool("Main pool", t.mIsCpu, t.mSize);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), t.mMessage);
        EXPECT_EQ(pool.mSubPools[0].mBase, nullptr);
        EXPECT_EQ(poolAlloc(&pool, 32), nullptr);
        EXPECT_EQ(pool.mSubPools[0].mUsedList.mHead, nullptr);
    }
}

TEST(MemoryPoolTest, NameIsCutAt127Characters) {
    std::string longName(200, 'x');
    MemoryPool pool(longName.c_str(), 1, 0.0f);
    EXPECT_EQ(std::string(pool.mName), std::string(127, 'x'));
}

TEST(MemoryPoolTest, ReportOfADeviceMainPool) {
    MemoryPool pool("Main pool GPU", 0, 1.0f);
    // Capturing starts after construction, so the expected text holds only what poolReport prints.
    testing::internal::CaptureStdout();
    poolReport(&pool);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "mMemType is 0\r\nSub pool num is 1\r\nSub pool 0 length(float) is 1024000000\r\nMain pool GPU\r\n");
}

TEST(MemoryPoolTest, ConcurrentAllocAndReleaseKeepTheListsSound) {
    MemoryPool pool("Api pool CPU", 1, 0.0001f);  // 102400 floats
    auto worker = [&pool](int salt) {
        for (int k = 0; k < 2000; ++k) {
            // The salt gives the threads different sizes at the same step. A thread holds at most
            // 256 + 64 floats at once, far below the pool's share for four threads, so the lists
            // are stressed rather than the capacity.
            float* a = poolAlloc(&pool, 32 + (k + salt) % 200);
            float* b = poolAlloc(&pool, 64);
            if (a != nullptr) a[0] = static_cast<float>(salt);
            poolRelease(&pool, a);
            poolRelease(&pool, b);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(worker, t);
    // The threads use the pool by reference, so they must be joined before the lists are read and
    // the pool is destroyed.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(pool.mSubPools[0].mUsedList.mHead, nullptr);
    // A single full range shows that no release was lost and that merging worked whatever the
    // interleaving.
    EXPECT_EQ(ranges(pool.mSubPools[0].mFreeList), (std::vector<Range>{{0, 102399}}));
}

}  // namespace

// Use counts rounded allocations, a shared range once, and the peak stays until reset to the present use.
TEST(MemoryPoolTest, UseAndPeakFollowAllocationsAndReleases) {
    MemoryPool pool("use", 1, 1e-6f);  // 1024 floats
    EXPECT_EQ(poolLengthFloats(&pool), 1024);
    float* a = poolAlloc(&pool, 10);
    float* b = poolAlloc(&pool, 64);
    EXPECT_EQ(poolUsedFloats(&pool), 32 + 64);
    poolAddRef(&pool, a);
    poolRelease(&pool, a);
    // One reference is left on a, so its 32 floats still count as used beside the 64 of b.
    EXPECT_EQ(poolUsedFloats(&pool), 96);
    poolRelease(&pool, a);
    poolRelease(&pool, b);
    EXPECT_EQ(poolUsedFloats(&pool), 0);
    EXPECT_EQ(poolPeakFloats(&pool), 96);
    resetPoolPeak(&pool);
    EXPECT_EQ(poolPeakFloats(&pool), 0);
}
