/*
 * Serves float ranges out of one large region per pool, so that taking and returning blocks costs
 * no system allocation. A SubPool splits its region into a free list and a used list of inclusive
 * [mStart, mEnd] ranges; subAlloc moves floats from the first to the second, and subRelease moves
 * them back once the last reference is gone, joining neighbours. SubPool takes no lock itself: the
 * pool functions hold mLock around each call that reads or changes the lists or counters.
 */
#include "memory/MemoryPool.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend/DeviceRuntime.h"
#include "memory/MemType.h"

namespace {
constexpr long long kAllocGranule = 32;  // floats; keeps every range 128-byte aligned from the region start
constexpr size_t kRegionAlign = 64;      // bytes
}  // namespace

LinkCache::~LinkCache() {
    RangeNode* node = mHead;
    while (node != nullptr) {
        RangeNode* next = node->mNext;
        delete node;
        node = next;
    }
    mHead = mTail = mCursor = nullptr;
}

void LinkCache::append(RangeNode* node) {
    node->mNext = nullptr;
    if (mTail != nullptr)
        mTail->mNext = node;
    else
        mHead = node;
    mTail = node;
}

// prev must be the node directly before node, or null when node is the head; a wrong one would cut
// other ranges out of the list. The node is detached but not deleted, which is left to the caller.
void LinkCache::unlink(RangeNode* node, RangeNode* prev) {
    if (prev != nullptr)
        prev->mNext = node->mNext;
    else
        mHead = node->mNext;
    if (mTail == node) mTail = prev;
    if (mCursor == node) mCursor = nullptr;
    node->mNext = nullptr;
}

SubPool::SubPool(int memType, long long length) : mLength(length), mMemType(memType) {
    if (length > 0) {
        // The length limit keeps the byte count, four per float plus rounding, within range.
        if (memType == kMemTypeCpu) {
            // The pages stay untouched until a range is used, so a large pool costs nothing up front.
            if (length <= LLONG_MAX / 4 - static_cast<long long>(kRegionAlign)) {
                size_t bytes = static_cast<size_t>(length) * sizeof(float);
                // aligned_alloc wants a size that is a multiple of the alignment: 17 floats are 68
                // bytes and become 128.
                bytes = (bytes + kRegionAlign - 1) / kRegionAlign * kRegionAlign;
                mBase = static_cast<float*>(aligned_alloc(kRegionAlign, bytes));
            }
            if (mBase == nullptr) printf("Alloc CPU Memory byte failure\r\n");
        } else {
            if (length <= LLONG_MAX / 4)
                mBase = static_cast<float*>(deviceAlloc(length * 4));
            else
                printf("CUDA Alloc memory error: %s\n", "out of memory");
        }
        // The whole region starts as one free range with an inclusive end. It is entered even if
        // the region could not be obtained, since subAlloc tests mBase before it looks at the
        // list.
        RangeNode* all = new RangeNode;
        all->mStart = 0;
        all->mEnd = length - 1;
        mFreeList.append(all);
    }
}

SubPool::~SubPool() {
    if (mMemType == kMemTypeCpu)
        free(mBase);
    else
        deviceFree(mBase);
    mBase = nullptr;
}

float* SubPool::subAlloc(long long n) {
    // A region that could not be obtained offers no memory; an empty request is refused.
    if (mBase == nullptr || n <= 0) return nullptr;
    // Requests are rounded up to whole granules: 33 floats take 64, while 32 stay 32.
    if (n % kAllocGranule != 0) n = (n / kAllocGranule + 1) * kAllocGranule;

    // Best fit with "not larger than the best so far": among equal sizes the one nearest the tail wins.
    long long best = mLength + 1;
    RangeNode* taken = nullptr;
    RangeNode* takenPrev = nullptr;
    RangeNode* prev = nullptr;
    for (RangeNode* node = mFreeList.mHead; node != nullptr; prev = node, node = node->mNext) {
        long long s = node->mEnd - node->mStart + 1;
        if (s <= best && s >= n) {
            best = s;
            taken = node;
            takenPrev = prev;
        }
    }
    if (taken == nullptr) return nullptr;

    long long start = taken->mStart;
    // The request is cut from the front and the rest stays in the same node: taking 64 from 0 ...
    // 255 leaves 64 ... 255. An exact fit leaves nothing, so its node goes.
    if (best > n) {
        taken->mStart += n;
    } else {
        mFreeList.unlink(taken, takenPrev);
        delete taken;
    }
    RangeNode* used = new RangeNode;
    used->mData = mBase + start;
    used->mInUse = 1;
    used->mStart = start;
    used->mEnd = start + n - 1;
    mUsedList.append(used);
    // Counts the rounded size, so usage can exceed the sum of what callers asked for; subRelease
    // subtracts the same amount.
    mUsedFloats += n;
    if (mUsedFloats > mPeakFloats) mPeakFloats = mUsedFloats;
    return mBase + start;
}

int SubPool::subRelease(float* ptr) {
    RangeNode* prev = nullptr;
    RangeNode* node = mUsedList.mHead;
    // The search matches the exact start of a used range; a pointer into its middle is not found.
    while (node != nullptr && node->mData != ptr) {
        prev = node;
        node = node->mNext;
    }
    if (node == nullptr) return 0;
    node->mRefCount -= 1;
    // Other holders remain, so the range stays in use. The result is still 1, because it tells
    // poolRelease that this sub-pool knows the pointer, not that memory became free.
    if (node->mRefCount >= 1) return 1;

    long long start = node->mStart;
    long long end = node->mEnd;
    mUsedFloats -= end - start + 1;
    mUsedList.unlink(node, prev);
    delete node;

    RangeNode* left = nullptr;
    // Free ranges never touch each other, because each release joins them at once; so at most one
    // ends just before the returned range and at most one begins just after it.
    for (RangeNode* f = mFreeList.mHead; f != nullptr; f = f->mNext) {
        if (f->mEnd + 1 == start) {
            left = f;
            break;
        }
    }
    if (left != nullptr) left->mEnd = end;

    RangeNode* right = nullptr;
    RangeNode* rightPrev = nullptr;
    for (RangeNode *f = mFreeList.mHead, *p = nullptr; f != nullptr; p = f, f = f->mNext) {
        if (f->mStart == end + 1) {
            right = f;
            rightPrev = p;
            break;
        }
    }
    if (right != nullptr) right->mStart = start;

    // With both neighbours free, three ranges become one. Returning 32 ... 63 between 0 ... 31 and
    // 64 ... 95 first gives 0 ... 63 and 32 ... 95; then left grows to 0 ... 95 and the right
    // node, now covered by it, is removed.
    if (left != nullptr && right != nullptr) {
        left->mEnd = right->mEnd;
        mFreeList.unlink(right, rightPrev);
        delete right;
    } else if (left == nullptr && right == nullptr) {
        // Only a range without free neighbours needs a node of its own; with one neighbour,
        // stretching that node was enough.
        RangeNode* fresh = new RangeNode;
        fresh->mStart = start;
        fresh->mEnd = end;
        mFreeList.append(fresh);
    }
    return 1;
}

int SubPool::subAddRef(float* ptr) {
    for (RangeNode* node = mUsedList.mHead; node != nullptr; node = node->mNext) {
        if (node->mData == ptr) {
            node->mRefCount += 1;
            return 1;
        }
    }
    return 0;
}

MemoryPool::MemoryPool(const char* name, int isCpu, float size) {
    if (name != nullptr) strncpy(mName, name, sizeof(mName) - 1);
    mMemType = isCpu == 1 ? kMemTypeCpu : kMemTypeGpu;
    // The product is taken in float on purpose (size 0.5 gives 512,000,000 floats).
    float floats = size * 1.024e9f;
    // A size read from the configuration may be NaN or beyond any 64-bit length: such a pool has no region
    // (NaN) or asks for more than can exist, which the region allocation then reports.
    long long length = 0;
    // The limit lies just under 2^63, beyond which the cast to long long would be undefined. NaN
    // fails both comparisons and leaves length 0; a negative size gives a negative length, and
    // SubPool obtains no region for either.
    if (floats >= 9.0e18f)
        length = LLONG_MAX;
    else if (floats == floats)
        length = static_cast<long long>(floats);
    // A single object, not an array, which is why the destructor uses plain delete; the loops over
    // mSubPools rely on mSubPoolNum being 1.
    mSubPools = new SubPool(mMemType, length);
    mSubPoolNum = 1;
}

MemoryPool::~MemoryPool() {
    delete mSubPools;
    mSubPools = nullptr;
    mSubPoolNum = 0;
}

float* poolAlloc(MemoryPool* pool, long long n) {
    if (pool == nullptr || n <= 0) return nullptr;
    for (int i = 0; i < pool->mSubPoolNum; ++i) {
        SubPool& sub = pool->mSubPools[i];
        float* p;
        {
            // The lock covers the list change only and is gone before the next sub-pool is tried.
            std::lock_guard<std::mutex> hold(sub.mLock);
            p = sub.subAlloc(n);
        }
        if (p != nullptr) return p;
    }
    return nullptr;
}

void poolRelease(MemoryPool* pool, float* ptr) {
    if (pool == nullptr || ptr == nullptr) return;
    for (int i = 0; i < pool->mSubPoolNum; ++i) {
        SubPool& sub = pool->mSubPools[i];
        std::lock_guard<std::mutex> hold(sub.mLock);
        // Stops at the sub-pool that knows the pointer; one that none of them knows is ignored
        // without a message.
        if (sub.subRelease(ptr)) return;
    }
}

void poolAddRef(MemoryPool* pool, float* ptr) {
    if (pool == nullptr || ptr == nullptr) return;
    for (int i = 0; i < pool->mSubPoolNum; ++i) {
        SubPool& sub = pool->mSubPools[i];
        std::lock_guard<std::mutex> hold(sub.mLock);
        if (sub.subAddRef(ptr)) return;
    }
}

void poolReport(const MemoryPool* pool) {
    if (pool == nullptr) return;
    printf("mMemType is %d\r\n", pool->mMemType);
    printf("Sub pool num is %d\r\n", pool->mSubPoolNum);
    for (int i = 0; i < pool->mSubPoolNum; ++i)
        printf("Sub pool %d length(float) is %lld\r\n", i, pool->mSubPools[i].mLength);
    printf("%s\r\n", pool->mName);
}

namespace {
// Sums what each sub-pool reports, under its lock.
long long sumOverSubPools(MemoryPool* pool, long long (*read)(SubPool& sub)) {
    // pool must not be null here, unlike in poolAlloc and poolRelease. The sub-pools are locked
    // one after another, so the total is not a snapshot of a single moment when there are several.
    long long total = 0;
    for (int i = 0; i < pool->mSubPoolNum; ++i) {
        std::lock_guard<std::mutex> guard(pool->mSubPools[i].mLock);
        total += read(pool->mSubPools[i]);
    }
    return total;
}
}  // namespace

long long poolLengthFloats(MemoryPool* pool) {
    // A region that could not be obtained counts as 0, although mLength still holds the requested
    // size that poolReport prints.
    return sumOverSubPools(pool, [](SubPool& sub) { return sub.mBase != nullptr ? sub.mLength : 0LL; });
}
long long poolUsedFloats(MemoryPool* pool) {
    return sumOverSubPools(pool, [](SubPool& sub) { return sub.mUsedFloats; });
}
long long poolPeakFloats(MemoryPool* pool) {
    return sumOverSubPools(pool, [](SubPool& sub) { return sub.mPeakFloats; });
}
void resetPoolPeak(MemoryPool* pool) {
    // Borrows the summing walk for its locking; the zeros it adds up are discarded. The peak
    // restarts at current usage, not 0, because ranges still held count towards the next peak.
    sumOverSubPools(pool, [](SubPool& sub) {
        sub.mPeakFloats = sub.mUsedFloats;
        return 0LL;
    });
}
