#pragma once
// A counted float array that knows its memory type and where its memory came from.
#include <memory>

struct MemoryPool;

enum DataBlockState : int {
    kBlockView = 0,    // points at someone else's memory; never frees it
    kBlockOwned = 1,   // allocated by this block (from a pool, or malloc when it has no pools)
    kBlockShared = 2,  // one more holder of another block's pool range
};

struct DataBlock {
    DataBlock() = default;
    DataBlock(int count, MemoryPool* primaryPool, MemoryPool* backupPool);
    ~DataBlock();  // releases its memory
    DataBlock(const DataBlock&) = delete;
    DataBlock& operator=(const DataBlock&) = delete;

    float* mHostView = nullptr;      // mapToHost pointer while host code works on a device block
    int mCount = 0;
    float* mData = nullptr;
    int mMemType = 1;
    int mState = kBlockOwned;
    MemoryPool* mOwningPool = nullptr;
    MemoryPool* mPrimaryPool = nullptr;
    MemoryPool* mBackupPool = nullptr;
};

// The owner of a working block: the block gives its memory back and goes on every path out of a scope.
using BlockOwner = std::unique_ptr<DataBlock>;

// Memory for b->mCount floats: primary pool, then backup pool, else both reports,
// "Can't not alloc memory cache, need size %d\r\n" and exit 1. Not cleared. A count of 0 gets no memory.
void allocBlock(DataBlock* b);
void releaseBlock(DataBlock* b);
void shareBlock(DataBlock* b, const DataBlock* src);  // src holds pool memory

// Copies n floats; types are MemType values. Nothing when n <= 0 or a pointer is null.
void copyFloats(float* dst, int dstType, int dstOffset, const float* src, int srcType, int srcOffset, int n);
// The whole of dst (dst->mCount floats) from the start of src, across memory types.
void copyBlockData(DataBlock* dst, const DataBlock* src);
// b->mData[offset + i] += src[srcOffset + i] for i < n.
void blockAdd(DataBlock* b, int offset, const float* src, int srcOffset, int n, int srcType);
void blockMultiply(DataBlock* b, const DataBlock* other);        // b[i] *= other[i], i < b->mCount
void blockScalarMinus(DataBlock* b, const DataBlock* other, float s);  // b[i] = s - other[i], i < other->mCount

// Working copies in workPool's memory type: a view when the types agree, else a copy. Caller deletes it.
DataBlock* newBlockLike(const DataBlock* src, MemoryPool* workPool);
DataBlock* newBlockRange(const DataBlock* src, int offset, int n, MemoryPool* workPool);
