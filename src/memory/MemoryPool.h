#pragma once
// Fixed-size pools of one memory type, carved by a best-fit, reference-counted range allocator.
#include <mutex>

struct RangeNode {
    float* mData = nullptr;   // start of an allocated range; null in free ranges
    int mInUse = 0;           // 1 allocated, 0 free
    long long mStart = 0;     // first float of the range, as an index into the sub-pool
    long long mEnd = 0;       // last float of the range (inclusive)
    RangeNode* mNext = nullptr;
    int mRefCount = 1;        // holders of an allocated range; free ranges carry 1
};

// Singly linked list of ranges; deleting the list deletes its nodes.
class LinkCache {
public:
    virtual ~LinkCache();
    void append(RangeNode* node);
    // Unlinks node, whose predecessor is prev (null when node is the head); does not delete it.
    void unlink(RangeNode* node, RangeNode* prev);
    RangeNode* mHead = nullptr;
    RangeNode* mTail = nullptr;
    RangeNode* mCursor = nullptr;
};

struct SubPool {
    SubPool(int memType, long long length);
    ~SubPool();
    SubPool(const SubPool&) = delete;
    SubPool& operator=(const SubPool&) = delete;

    float* subAlloc(long long n);   // caller holds mLock
    int subRelease(float* ptr);     // 1 when this sub-pool knows ptr; caller holds mLock
    int subAddRef(float* ptr);      // 1 when found; caller holds mLock

    float* mBase = nullptr;
    long long mLength = 0;
    int mMemType = 1;
    LinkCache mFreeList;            // free ranges, new ones appended
    LinkCache mUsedList;            // allocated ranges, in allocation order
    std::mutex mLock;
    long long mUsedFloats = 0;      // floats in allocated ranges (rounded up as allocated)
    long long mPeakFloats = 0;      // the most mUsedFloats has been since creation or resetPoolPeak
};

struct MemoryPool {
    // size in units of 1.024e9 floats, the product taken in float and truncated.
    MemoryPool(const char* name, int isCpu, float size);
    ~MemoryPool();
    MemoryPool(const MemoryPool&) = delete;
    MemoryPool& operator=(const MemoryPool&) = delete;

    char mName[128] = {};
    SubPool* mSubPools = nullptr;   // every pool the system creates has exactly one
    int mSubPoolNum = 0;
    int mMemType = 1;
};

// Best fit over the sub-pools in order; n is raised to a multiple of 32 floats. n <= 0 or no room: null.
float* poolAlloc(MemoryPool* pool, long long n);
// One holder fewer; the range is freed and merged when none remain. Unknown pointers are ignored.
void poolRelease(MemoryPool* pool, float* ptr);
void poolAddRef(MemoryPool* pool, float* ptr);
// "mMemType is %d\r\n", "Sub pool num is %d\r\n", per sub-pool "Sub pool %d length(float) is %lld\r\n", name.
void poolReport(const MemoryPool* pool);

// Size, use and peak use of a pool in floats, over its sub-pools; resetPoolPeak starts the peak at the
// present use.
long long poolLengthFloats(MemoryPool* pool);
long long poolUsedFloats(MemoryPool* pool);
long long poolPeakFloats(MemoryPool* pool);
void resetPoolPeak(MemoryPool* pool);
