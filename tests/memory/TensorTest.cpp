/*
 * Checks that a tensor derives its element count from its shape, creates a block without memory,
 * and returns the block's range when it is destroyed. Memory arrives only with a separate
 * allocBlock call.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "memory/MemoryPool.h"
#include "memory/Tensor.h"

namespace {

TEST(TensorTest, ShapeCountAndEmptyBlock) {
    MemoryPool mainPool("Main pool CPU", 1, 4096.0f / 1.024e9f);
    MemoryPool backPool("Back pool GPU", 0, 4096.0f / 1.024e9f);
    int shape[4] = {2, 3, 4, 5};
    {
        Tensor t(4, shape, &mainPool, &backPool);
        shape[0] = 99;  // the tensor keeps its own copy
        EXPECT_EQ(t.mNdim, 4);
        EXPECT_EQ(t.mShape[0], 2);
        EXPECT_EQ(t.mShape[3], 5);
        EXPECT_EQ(t.mCount, 120);
        ASSERT_NE(t.mBlock, nullptr);
        EXPECT_EQ(t.mBlock->mCount, 120);
        EXPECT_EQ(t.mBlock->mData, nullptr);
        EXPECT_EQ(t.mBlock->mState, kBlockOwned);
        EXPECT_EQ(t.mBlock->mPrimaryPool, &mainPool);
        EXPECT_EQ(t.mBlock->mBackupPool, &backPool);
        allocBlock(t.mBlock);
        EXPECT_NE(mainPool.mSubPools[0].mUsedList.mHead, nullptr);
    }
    EXPECT_EQ(mainPool.mSubPools[0].mUsedList.mHead, nullptr);  // destroying the tensor gave the range back
}

// A shape whose count passes the int range is refused with its true count, before any block exists.
TEST(TensorTest, CountPastTheIntRangeIsReportedWithItsTrueSize) {
    MemoryPool pool("Main pool CPU", 1, 4096.0f / 1.024e9f);
    // The product is 5,400,000,000, above the int limit of 2,147,483,647. It has to be formed in a
    // wider type, or the message would show a wrapped number.
    const int shape[4] = {2, 3, 30000, 30000};
    // The report goes to stdout but the death test reads stderr, hence the dup2.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            Tensor t(4, shape, &pool, &pool);
        },
        testing::ExitedWithCode(1), "^Can't not alloc memory cache, need size 5400000000\r\n$");
}

TEST(TensorTest, DefaultTensorThenInit) {
    Tensor t;
    EXPECT_EQ(t.mShape, nullptr);
    EXPECT_EQ(t.mBlock, nullptr);
    EXPECT_EQ(t.mCount, 0);
    const int shape[2] = {7, 3};
    // With both pools null the block falls back to the heap.
    t.init(2, shape, nullptr, nullptr);
    EXPECT_EQ(t.mCount, 21);
    allocBlock(t.mBlock);
    ASSERT_NE(t.mBlock->mData, nullptr);
    // Index 20 is the last of the 7 * 3 elements.
    t.mBlock->mData[20] = 1.0f;
}

}  // namespace
