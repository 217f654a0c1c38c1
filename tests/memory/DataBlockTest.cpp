/*
 * Follows a block through its life: it is built without memory, allocBlock takes a range from the
 * primary pool, the backup pool or the heap, and releaseBlock or the destructor gives it back.
 * Further tests cover blocks that share or view another block's range, and copies and arithmetic
 * across the two memory types. Most checks read the pool's used list directly, because a leaked or
 * doubly returned range shows there and not in the data. Pools are declared before the blocks that
 * use them, so they are destroyed after them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "memory/DataBlock.h"
#include "memory/MemType.h"
#include "memory/MemoryPool.h"

namespace {

// 1024, 2048 and 4096 floats: sizes in units of 1.024e9 floats.
const float kPool1K = 1024.0f / 1.024e9f;
const float kPool4K = 4096.0f / 1.024e9f;

// Looks at the first sub pool only, which is enough for the pools built here as they have just
// one.
bool poolIsEmpty(const MemoryPool& pool) { return pool.mSubPools[0].mUsedList.mHead == nullptr; }

// Writes straight through mData, also for blocks of the device type, so the block must already be
// allocated and its memory reachable from the host.
void fill(DataBlock* b, float from) {
    for (int i = 0; i < b->mCount; ++i) b->mData[i] = from + static_cast<float>(i);
}

TEST(DataBlockTest, FreshBlockIsOwnedAndEmpty) {
    MemoryPool pool("Main pool CPU", 1, kPool1K);
    DataBlock b(10, &pool, &pool);
    EXPECT_EQ(b.mState, kBlockOwned);
    EXPECT_EQ(b.mData, nullptr);
    EXPECT_EQ(b.mCount, 10);
    DataBlock plain;
    EXPECT_EQ(plain.mState, kBlockOwned);
    EXPECT_EQ(plain.mData, nullptr);
}

TEST(DataBlockTest, AllocFromPrimaryThenBackup) {
    struct PoolCase {
        int mMainCpu, mBackCpu, mCount;
        bool mFromBackup;
    };
    // A request for 500 floats fits the main pool of 1024, one for 2000 only fits the backup pool
    // of 4096. The last row gives both pools the same type, so the fallback depends on room and
    // not on type.
    const PoolCase kCases[] = {
        {1, 0, 500, false}, {0, 1, 500, false}, {1, 0, 2000, true}, {0, 1, 2000, true}, {0, 0, 2000, true}};
    for (const PoolCase& t : kCases) {
        SCOPED_TRACE(testing::Message() << t.mMainCpu << t.mBackCpu << " " << t.mCount);
        MemoryPool mainPool("Main pool", t.mMainCpu, kPool1K);
        MemoryPool backPool("Back pool", t.mBackCpu, kPool4K);
        {
            DataBlock b(t.mCount, &mainPool, &backPool);
            allocBlock(&b);
            ASSERT_NE(b.mData, nullptr);
            MemoryPool* from = t.mFromBackup ? &backPool : &mainPool;
            EXPECT_EQ(b.mOwningPool, from);
            EXPECT_EQ(b.mMemType, from->mMemType);
            // The first range taken from a fresh pool starts at its base, so the address also
            // tells which pool served the request.
            EXPECT_EQ(b.mData, from->mSubPools[0].mBase);
            fill(&b, 1.0f);
            allocBlock(&b);  // the previous range goes back first, so the same range comes back
            EXPECT_EQ(b.mData, from->mSubPools[0].mBase);
            // One node in the used list shows that the second allocBlock did not leave the first
            // range behind.
            EXPECT_EQ(from->mSubPools[0].mUsedList.mHead->mNext, nullptr);
        }
        // The inner scope has ended, so these checks see what the block's destructor returned.
        EXPECT_TRUE(poolIsEmpty(mainPool));
        EXPECT_TRUE(poolIsEmpty(backPool));
    }
}

TEST(DataBlockTest, BlockWithoutPoolsUsesTheHeap) {
    DataBlock b(100, nullptr, nullptr);
    allocBlock(&b);
    ASSERT_NE(b.mData, nullptr);
    EXPECT_EQ(b.mMemType, kMemTypeCpu);
    EXPECT_EQ(b.mOwningPool, nullptr);
    fill(&b, 0.0f);
    releaseBlock(&b);
    EXPECT_EQ(b.mData, nullptr);
    // The first release cleared mData, and a second one must do nothing.
    releaseBlock(&b);
}

TEST(DataBlockTest, EmptyBlockGetsNoMemoryAndNoMessage) {
    // Pools of length zero could not serve any request. The empty output shows that a block of
    // count 0 does not reach the failure report seen in the exhaustion test.
    MemoryPool tiny("Main pool GPU", 0, 0.0f);
    MemoryPool tiny2("Back pool GPU", 0, 0.0f);
    DataBlock b(0, &tiny, &tiny2);
    testing::internal::CaptureStdout();
    allocBlock(&b);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(b.mData, nullptr);
    DataBlock heap(0, nullptr, nullptr);
    allocBlock(&heap);
    EXPECT_EQ(heap.mData, nullptr);
}

TEST(DataBlockTest, BothPoolsExhaustedReportsAndExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // OpenMP and OpenBLAS threads are running
    MemoryPool mainPool("Main pool GPU", 0, kPool1K);
    MemoryPool backPool("Back pool CPU", 1, kPool1K);
    // The report lists the main pool, then the backup pool, and the needed size last. 5000 floats
    // exceed the 1024 of either pool.
    std::string expected =
        "mMemType is 0\r\nSub pool num is 1\r\nSub pool 0 length(float) is 1024\r\nMain pool GPU\r\n"
        "mMemType is 1\r\nSub pool num is 1\r\nSub pool 0 length(float) is 1024\r\nBack pool CPU\r\n"
        "Can't not alloc memory cache, need size 5000\r\n";
    // Death tests match the child's stderr, while the report goes to stdout, so dup2 points stdout
    // at stderr before the block asks for memory.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            DataBlock b(5000, &mainPool, &backPool);
            allocBlock(&b);
        },
        testing::ExitedWithCode(1), testing::HasSubstr(expected));
}

TEST(DataBlockTest, SharedRangeReturnsAtTheSecondRelease) {
    MemoryPool pool("Main pool CPU", 1, kPool1K);
    DataBlock owner(64, &pool, &pool);
    // The sharer starts with count 8 and no pools. Sharing replaces the count with the owner's 64
    // and takes over its owning pool, which the sharer needs to drop its reference later.
    DataBlock sharer(8, nullptr, nullptr);
    allocBlock(&owner);
    shareBlock(&sharer, &owner);
    EXPECT_EQ(sharer.mState, kBlockShared);
    EXPECT_EQ(sharer.mData, owner.mData);
    EXPECT_EQ(sharer.mCount, 64);
    EXPECT_EQ(sharer.mOwningPool, &pool);
    EXPECT_EQ(pool.mSubPools[0].mUsedList.mHead->mRefCount, 2);
    // Lowers the count from 2 to 1, so the range stays in the used list until the owner lets go.
    // The sharer keeps its shared state although its pointer is gone.
    releaseBlock(&sharer);
    EXPECT_EQ(sharer.mData, nullptr);
    EXPECT_EQ(sharer.mState, kBlockShared);
    EXPECT_FALSE(poolIsEmpty(pool));
    releaseBlock(&owner);
    EXPECT_TRUE(poolIsEmpty(pool));
}

TEST(DataBlockTest, SameTypeGivesAViewOtherTypeACopy) {
    MemoryPool devMain("Main pool GPU", 0, kPool1K);
    MemoryPool devApi("Api pool GPU", 0, kPool1K);
    MemoryPool hostApi("Api pool CPU", 1, kPool1K);
    DataBlock src(100, &devMain, &devMain);
    allocBlock(&src);
    fill(&src, 1.0f);

    // The source and the target pool are both of type 0, so no memory is taken from devApi and
    // writes through the view reach the source.
    DataBlock* view = newBlockLike(&src, &devApi);
    EXPECT_EQ(view->mState, kBlockView);
    EXPECT_EQ(view->mData, src.mData);
    EXPECT_EQ(view->mCount, 100);
    EXPECT_EQ(view->mOwningPool, &devMain);
    view->mData[3] = -7.0f;
    EXPECT_EQ(src.mData[3], -7.0f);
    releaseBlock(view);
    delete view;
    // Releasing and deleting the view must not return the range, which still belongs to src.
    EXPECT_FALSE(poolIsEmpty(devMain));
    EXPECT_TRUE(poolIsEmpty(devApi));

    // The host pool has the other type, so the values are copied into a range of its own. Changes
    // reach src only when they are copied back explicitly.
    DataBlock* copy = newBlockLike(&src, &hostApi);
    EXPECT_EQ(copy->mState, kBlockOwned);
    EXPECT_EQ(copy->mMemType, kMemTypeCpu);
    EXPECT_EQ(copy->mOwningPool, &hostApi);
    EXPECT_NE(copy->mData, src.mData);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(copy->mData[i], src.mData[i]);
    copy->mData[0] = 42.0f;
    EXPECT_EQ(src.mData[0], 1.0f);
    copyFloats(src.mData, src.mMemType, 0, copy->mData, copy->mMemType, 0, copy->mCount);  // result back
    EXPECT_EQ(src.mData[0], 42.0f);
    delete copy;
    EXPECT_TRUE(poolIsEmpty(hostApi));

    // The same rule holds for part of a block: the view points 10 floats into src, while the copy
    // holds src[10] to src[14] at its own index 0 to 4.
    DataBlock* rangeView = newBlockRange(&src, 10, 5, &devApi);
    EXPECT_EQ(rangeView->mData, src.mData + 10);
    EXPECT_EQ(rangeView->mCount, 5);
    delete rangeView;
    DataBlock* rangeCopy = newBlockRange(&src, 10, 5, &hostApi);
    EXPECT_EQ(rangeCopy->mCount, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rangeCopy->mData[i], src.mData[10 + i]);
    delete rangeCopy;
    EXPECT_TRUE(poolIsEmpty(hostApi));
}

TEST(DataBlockTest, CopyFloatsEveryTypePair) {
    const int kPairs[][2] = {{1, 1}, {1, 0}, {0, 0}, {0, 1}};
    for (const auto& pair : kPairs) {
        SCOPED_TRACE(testing::Message() << pair[0] << "<-" << pair[1]);
        std::vector<float> src(20), dst(20, -1.0f);
        for (int i = 0; i < 20; ++i) src[static_cast<size_t>(i)] = static_cast<float>(i);
        // Moves src[5..8] to dst[3..6], so dst[i] becomes i + 2, for example dst[3] = 5. The -1
        // left on both sides shows that nothing outside the range was written.
        copyFloats(dst.data(), pair[0], 3, src.data(), pair[1], 5, 4);
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(dst[static_cast<size_t>(i)], (i >= 3 && i < 7) ? static_cast<float>(i + 2) : -1.0f) << i;
        // A count of zero or a null pointer on either side must leave the target untouched.
        copyFloats(dst.data(), pair[0], 0, src.data(), pair[1], 0, 0);
        copyFloats(nullptr, pair[0], 0, src.data(), pair[1], 0, 4);
        copyFloats(dst.data(), pair[0], 0, nullptr, pair[1], 0, 4);
        EXPECT_EQ(dst[0], -1.0f);
    }
    // Two ranges of one device array at different offsets copy; the very same address does nothing.
    std::vector<float> a(16);
    for (int i = 0; i < 16; ++i) a[static_cast<size_t>(i)] = static_cast<float>(i);
    copyFloats(a.data(), kMemTypeGpu, 8, a.data(), kMemTypeGpu, 0, 4);
    EXPECT_EQ(a[8], 0.0f);
    EXPECT_EQ(a[11], 3.0f);
    // The base pointers differ, but a + 2 + 0 and a + 0 + 2 are the same address, so the offsets
    // have to be added before comparing.
    copyFloats(a.data() + 2, kMemTypeGpu, 0, a.data(), kMemTypeGpu, 2, 4);
    copyFloats(a.data() + 2, kMemTypeCpu, 0, a.data(), kMemTypeCpu, 2, 4);
    EXPECT_EQ(a[2], 2.0f);
}

TEST(DataBlockTest, ArithmeticEveryTypePair) {
    MemoryPool devPool("Main pool GPU", 0, kPool1K);
    MemoryPool hostPool("Main pool CPU", 1, kPool1K);
    for (int bType : {kMemTypeGpu, kMemTypeCpu}) {
        for (int oType : {kMemTypeGpu, kMemTypeCpu}) {
            for (int n : {1, 255, 256, 257}) {
                SCOPED_TRACE(testing::Message() << bType << " " << oType << " n " << n);
                MemoryPool* bp = bType == kMemTypeGpu ? &devPool : &hostPool;
                MemoryPool* op = oType == kMemTypeGpu ? &devPool : &hostPool;
                // The target is 4 floats longer than the operand, which leaves elements before and
                // after the added range to check. For n = 257 the blocks b, other and c each round
                // up to 288 floats, 864 together, so they fit one pool of 1024.
                DataBlock b(n + 4, bp, bp), other(n, op, op);
                allocBlock(&b);
                allocBlock(&other);
                ASSERT_EQ(b.mMemType, bType);
                ASSERT_EQ(other.mMemType, oType);
                fill(&b, 1.0f);
                fill(&other, 0.5f);

                // Adds other[1..n-1] to b[2..n]; b[2] goes from 3 to 3 + 1.5 = 4.5. With n = 1 the
                // count is zero and b stays as filled.
                blockAdd(&b, 2, other.mData, 1, n - 1, oType);
                for (int i = 0; i < n + 4; ++i) {
                    float base = 1.0f + static_cast<float>(i);
                    float add = (i >= 2 && i < n + 1) ? 0.5f + static_cast<float>(i - 1) : 0.0f;
                    ASSERT_EQ(b.mData[i], base + add) << i;
                }
                // No host view may remain on the block after the operation, whichever types were
                // mixed.
                EXPECT_EQ(b.mHostView, nullptr);

                DataBlock c(n, bp, bp);
                allocBlock(&c);
                fill(&c, 2.0f);
                blockMultiply(&c, &other);
                for (int i = 0; i < n; ++i) ASSERT_EQ(c.mData[i], (2.0f + i) * (0.5f + i)) << i;

                // Overwrites c with 3 - other, so the product from the step before has no
                // influence.
                blockScalarMinus(&c, &other, 3.0f);
                for (int i = 0; i < n; ++i) ASSERT_EQ(c.mData[i], 3.0f - (0.5f + i)) << i;
                EXPECT_EQ(c.mHostView, nullptr);
            }
        }
    }
    EXPECT_TRUE(poolIsEmpty(devPool));
    EXPECT_TRUE(poolIsEmpty(hostPool));
}

}  // namespace
