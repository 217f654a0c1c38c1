/*
 * Clears blocks in host or device memory and works out the output plane of the four pooling kinds.
 * The shape function tests kernel and pads first, then calculates in 64 bits, and narrows the
 * result only after it is known not to exceed an int. A shape that fails a test ends in fatalError
 * with the layer's ID in the message.
 */
#include "layers/LayerHelpers.h"

#include <climits>
#include <cstring>

#include "backend/DeviceRuntime.h"
#include "backend/PoolRoutines.h"
#include "base/Fatal.h"
#include "memory/DataBlock.h"
#include "memory/MemType.h"

void zeroBlock(DataBlock* block) {
    // An empty or unallocated block is left as it is, so callers need not test for it first.
    if (block->mData == nullptr || block->mCount <= 0) return;
    if (block->mMemType == kMemTypeCpu) {
        std::memset(block->mData, 0, sizeof(float) * static_cast<size_t>(block->mCount));
    } else {
        deviceMemset(block->mData, 0, sizeof(float) * static_cast<long long>(block->mCount));
    }
}

const char* poolModeName(PoolMode mode) {
    // The mode indexes this array directly, so the texts must stay in the order of PoolMode's
    // enumerators.
    static const char* const kNames[] = {"AVEPOOL", "AVEUS", "MAXPOOL", "MAXUS"};
    return kNames[static_cast<int>(mode)];
}

int poolKernelMode(PoolMode mode) {
    return poolWindowMode(static_cast<int>(mode));
}

void poolOutputShape(PoolMode mode, int layerId, int K, int rt, int rb, int cl, int cr, int h, int w, int* outH,
                     int* outW) {
    const char* kind = poolModeName(mode);
    if (K < 1) fatalError("%s layer %d: kerSize %d is not usable\r\n", kind, layerId, K);
    const int pads[4] = {rt, rb, cl, cr};
    for (int p : pads) {
        if (p < 0 || p >= K)
            fatalError("%s layer %d: pads %d %d %d %d must lie in 0 .. kerSize - 1 (kerSize %d)\r\n", kind, layerId,
                       rt, rb, cl, cr, K);
    }
    bool pooling = mode == PoolMode::AvePool || mode == PoolMode::MaxPool;
    using Wide = long long;  // pads and kernels up to the int range must not wrap
    Wide wideH = 0, wideW = 0;
    if (pooling) {
        // The padded side must divide exactly: height 7 with K 2 and rt 1 gives 8 / 2 = 4, while
        // height 7 without pads is refused.
        if ((Wide{h} + rt + rb) % K != 0 || (Wide{w} + cl + cr) % K != 0)
            fatalError("%s layer %d: input %d x %d with pads %d %d %d %d is not a multiple of kerSize %d\r\n", kind,
                       layerId, h, w, rt, rb, cl, cr, K);
        wideH = (Wide{h} + rt + rb) / K;
        wideW = (Wide{w} + cl + cr) / K;
    } else {
        // The reverse of the pooling rule: height 4 with K 2 and rt 1 gives 4 * 2 - 1 = 7.
        wideH = Wide{h} * K - rt - rb;
        wideW = Wide{w} * K - cl - cr;
    }
    // Just the upper bound is tested here; height 1 with K 3 and pads 2 and 2 gives -1, which the
    // last test catches.
    if (wideH > INT_MAX || wideW > INT_MAX)
        fatalError("%s layer %d: input %d x %d with kerSize %d gives %lld x %lld, too large for the pools\r\n", kind,
                   layerId, h, w, K, wideH, wideW);
    *outH = static_cast<int>(wideH);
    *outW = static_cast<int>(wideW);
    if (h < 1 || w < 1 || *outH < 1 || *outW < 1)
        fatalError("%s layer %d: input %d x %d gives no output with kerSize %d and pads %d %d %d %d\r\n", kind,
                   layerId, h, w, K, rt, rb, cl, cr);
}
