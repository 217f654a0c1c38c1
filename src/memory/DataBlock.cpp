/*
 * Gives float arrays their memory and moves or combines their values across host and device.
 * mState and the pools decide how a block's memory goes back: free for an owned block without
 * pools, poolRelease for an owned or shared pool range, nothing for a view. allocBlock and
 * shareBlock drop what the block held before taking something new, so both work on a block already
 * in use. Arithmetic on operands of different memory types maps the device side and runs on the
 * host.
 */
#include "memory/DataBlock.h"

#include <cstdlib>
#include <cstring>

#include "backend/ArrayOps.h"
#include "backend/DeviceRuntime.h"
#include "backend/LayoutTransforms.h"
#include "base/Fatal.h"
#include "memory/MemType.h"
#include "memory/MemoryPool.h"

DataBlock::DataBlock(int count, MemoryPool* primaryPool, MemoryPool* backupPool)
    : mCount(count), mPrimaryPool(primaryPool), mBackupPool(backupPool) {}

DataBlock::~DataBlock() { releaseBlock(this); }

namespace {
bool hasPools(const DataBlock* b) { return b->mPrimaryPool != nullptr || b->mBackupPool != nullptr; }
}  // namespace

void releaseBlock(DataBlock* b) {
    if (b == nullptr || b->mData == nullptr) return;
    if (!hasPools(b) && b->mState == kBlockOwned) {
        free(b->mData);
    } else if (b->mState == kBlockOwned || b->mState == kBlockShared) {
        poolRelease(b->mOwningPool, b->mData);
    }
    // The null pointer makes a second release, such as the destructor's after an explicit one, do
    // nothing. mCount and the pools stay, so allocBlock can later fetch the same size again.
    b->mData = nullptr;
}

void allocBlock(DataBlock* b) {
    // Has to come before mState changes: releaseBlock reads the old state, and a view already
    // marked as owned would give back memory that belongs to another block.
    releaseBlock(b);
    b->mState = kBlockOwned;
    b->mChannelBlock = 1;
    if (hasPools(b)) {
        b->mOwningPool = b->mPrimaryPool;
        b->mMemType = b->mPrimaryPool != nullptr ? b->mPrimaryPool->mMemType : kMemTypeCpu;
        // An empty block keeps no memory; asking the pools for 0 floats is refused and is not exhaustion.
        if (b->mCount <= 0) return;
        // A missing primary pool yields null here as well, so a block with only a backup pool goes
        // straight on to that one.
        b->mData = poolAlloc(b->mPrimaryPool, b->mCount);
        if (b->mData != nullptr) return;
        b->mOwningPool = b->mBackupPool;
        // The memory type follows the pool that serves the request, so one block may lie on the
        // device after one allocation and on the host after the next. Code that touches mData has
        // to read mMemType after allocBlock, not before.
        if (b->mBackupPool != nullptr) b->mMemType = b->mBackupPool->mMemType;
        b->mData = poolAlloc(b->mBackupPool, b->mCount);
        if (b->mData != nullptr) return;
        poolReport(b->mPrimaryPool);
        poolReport(b->mBackupPool);
        fatalError("Can't not alloc memory cache, need size %d\r\n", b->mCount);
    }
    b->mOwningPool = nullptr;
    b->mMemType = kMemTypeCpu;
    b->mData =
        b->mCount >= 1 ? static_cast<float*>(hostAlloc(sizeof(float) * static_cast<size_t>(b->mCount))) : nullptr;
}

void shareBlock(DataBlock* b, const DataBlock* src) {
    releaseBlock(b);
    b->mOwningPool = src->mOwningPool;
    // b takes over the pools of src too, so a later allocBlock on b draws from them and no longer
    // from its earlier ones.
    b->mPrimaryPool = src->mPrimaryPool;
    b->mBackupPool = src->mBackupPool;
    b->mData = src->mData;
    b->mCount = src->mCount;
    b->mMemType = src->mMemType;
    b->mChannelBlock = src->mChannelBlock;
    b->mState = kBlockShared;
    // The extra reference lets either block be released first; the range returns to the pool when
    // its last holder lets go. The lookup is by the start of the range.
    poolAddRef(b->mOwningPool, b->mData);
}

void copyFloats(float* dst, int dstType, int dstOffset, const float* src, int srcType, int srcOffset, int n) {
    if (n <= 0 || dst == nullptr || src == nullptr) return;
    if (dstType == kMemTypeCpu && srcType == kMemTypeCpu) {
        // memcpy must not be given overlapping ranges. This case arises when a host view from
        // newBlockLike is copied back onto the block it was made from.
        if (dst + dstOffset == src + srcOffset) return;
        memcpy(dst + dstOffset, src + srcOffset, sizeof(float) * static_cast<size_t>(n));
    } else if (dstType == kMemTypeCpu) {
        deviceCopyToHost(dst + dstOffset, src, srcOffset, n);
    } else if (srcType == kMemTypeGpu) {
        deviceCopyOnDevice(dst, dstOffset, src, srcOffset, n);
    } else {
        deviceCopyFromHost(dst, dstOffset, src + srcOffset, n);
    }
}

void copyBlockData(DataBlock* dst, const DataBlock* src) {
    dst->mChannelBlock = src->mChannelBlock;
    // The count is that of dst, so src must hold at least as many floats. The layout mark travels
    // with the values, which are copied in the order they lie.
    copyFloats(dst->mData, dst->mMemType, 0, src->mData, src->mMemType, 0, dst->mCount);
}

void convertBlockLayout(DataBlock* dst, int to, const DataBlock* src, int n, int c, int hw) {
    convertChannelBlocks(dst->mData, to, src->mData, src->mChannelBlock, n, c, hw);
    // Set after the conversion, so that dst describes the layout its values now have; src keeps
    // its own mark.
    dst->mChannelBlock = to;
}

void blockAdd(DataBlock* b, int offset, const float* src, int srcOffset, int n, int srcType) {
    if (b == nullptr || b->mData == nullptr || src == nullptr || n <= 0) return;
    // Neither offset is checked against a block's size; the caller keeps offset + n within b and
    // srcOffset + n within src.
    float* out = b->mData + offset;
    const float* in = src + srcOffset;
    if (b->mMemType == kMemTypeGpu && srcType == kMemTypeGpu) {
        arrayAdd(out, out, in, n);
    } else if (b->mMemType == kMemTypeCpu && srcType == kMemTypeCpu) {
        arrayAddHost(out, out, in, n);
    } else if (b->mMemType == kMemTypeCpu) {
        // Only the n floats that are read get mapped, starting at in, so srcOffset is already
        // accounted for.
        float* mapped = mapToHost(const_cast<float*>(in), n);
        arrayAddHost(out, out, mapped, n);
        unmapFromHost(const_cast<float*>(in), n, mapped);
    } else {
        // The whole block is mapped from its start, which is why offset is applied to the host
        // pointer. With offset 8 and n 4, entries 8 to 11 change and the others are written back
        // as they were.
        b->mHostView = mapToHost(b->mData, b->mCount);
        float* hostOut = b->mHostView + offset;
        arrayAddHost(hostOut, hostOut, in, n);
        unmapFromHost(b->mData, b->mCount, b->mHostView);
        b->mHostView = nullptr;
    }
}

void blockMultiply(DataBlock* b, const DataBlock* other) {
    if (b == nullptr || other == nullptr || b->mData == nullptr || other->mData == nullptr) return;
    // The length comes from the block being changed; other must hold at least that many floats.
    int n = b->mCount;
    if (b->mMemType == kMemTypeGpu && other->mMemType == kMemTypeGpu) {
        arrayMul(b->mData, b->mData, other->mData, n);
    } else if (b->mMemType == kMemTypeCpu && other->mMemType == kMemTypeCpu) {
        arrayMulHost(b->mData, b->mData, other->mData, n);
    } else if (b->mMemType == kMemTypeCpu) {
        float* mapped = mapToHost(other->mData, other->mCount);
        arrayMulHost(b->mData, b->mData, mapped, n);
        unmapFromHost(other->mData, other->mCount, mapped);
    } else {
        b->mHostView = mapToHost(b->mData, b->mCount);
        arrayMulHost(b->mHostView, b->mHostView, other->mData, n);
        unmapFromHost(b->mData, b->mCount, b->mHostView);
        b->mHostView = nullptr;
    }
}

void blockScalarMinus(DataBlock* b, const DataBlock* other, float s) {
    if (b == nullptr || other == nullptr || b->mData == nullptr || other->mData == nullptr) return;
    // Here the length comes from other, unlike in blockMultiply, so b needs room for that many;
    // entries of b beyond it keep their values.
    int n = other->mCount;
    // No device form: device operands are mapped and the host form runs.
    float* out = b->mData;
    const float* in = other->mData;
    float* otherMapped = nullptr;
    if (b->mMemType == kMemTypeGpu) {
        b->mHostView = mapToHost(b->mData, b->mCount);
        out = b->mHostView;
    }
    if (other->mMemType == kMemTypeGpu) {
        otherMapped = mapToHost(other->mData, other->mCount);
        in = otherMapped;
    }
    scalarMinusArrayHost(out, in, n, s);
    // Both mappings end only after the arithmetic; unmapping b is what hands the result back to
    // its device memory.
    if (otherMapped != nullptr) unmapFromHost(other->mData, other->mCount, otherMapped);
    if (b->mMemType == kMemTypeGpu) {
        unmapFromHost(b->mData, b->mCount, b->mHostView);
        b->mHostView = nullptr;
    }
}

namespace {
DataBlock* workingCopy(const DataBlock* src, int offset, int n, MemoryPool* workPool) {
    DataBlock* out;
    if (workPool->mMemType == src->mMemType) {
        out = new DataBlock;
        out->mData = src->mData != nullptr ? src->mData + offset : nullptr;
        out->mCount = n;
        out->mMemType = src->mMemType;
        out->mPrimaryPool = src->mPrimaryPool;
        out->mBackupPool = src->mBackupPool;
        out->mOwningPool = src->mOwningPool;
        // As a view, out never releases the range, whatever pools it names. It writes straight
        // into the memory of src, which must outlive it.
        out->mState = kBlockView;
        out->mChannelBlock = src->mChannelBlock;
        return out;
    }
    // This branch makes an independent copy: values written to it reach src only if the caller
    // copies them back. A caller that writes must do so, as it cannot count on getting a view.
    out = new DataBlock(n, workPool, workPool);
    allocBlock(out);
    out->mMemType = workPool->mMemType;
    out->mChannelBlock = src->mChannelBlock;
    // The offset applies to the source only; the copy starts at 0, so entry 0 of the result is
    // entry offset of src in both branches.
    copyFloats(out->mData, out->mMemType, 0, src->mData, src->mMemType, offset, n);
    return out;
}
}  // namespace

DataBlock* newBlockLike(const DataBlock* src, MemoryPool* workPool) {
    return workingCopy(src, 0, src->mCount, workPool);
}

DataBlock* newBlockRange(const DataBlock* src, int offset, int n, MemoryPool* workPool) {
    return workingCopy(src, offset, n, workPool);
}
