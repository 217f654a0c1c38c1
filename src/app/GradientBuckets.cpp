/*
 * Walks the graph backwards once to lay the gradients out in buckets, then serves one cycle per
 * training step: layerDone copies finished layers in, and finish packs the rest, waits and copies
 * the results back. The mLeft counters decide when a bucket goes to mSums. Buffer sizes are fixed
 * after construction, so the pointers handed to start stay valid.
 */
#include "app/GradientBuckets.h"

#include "backend/ArrayOps.h"
#include "base/Fatal.h"
#include "layers/LayerGraph.h"
#include "layers/VexFatherLayer.h"
#include "memory/DataBlock.h"
#include "memory/MemType.h"

GradientBuckets::GradientBuckets(LayerGraph& graph, long long bucketFloats, int processCount, FloatSums& sums)
    : mSums(sums) {
    const float meanScale = 1.0f / static_cast<float>(processCount);
    for (int i = graph.size() - 1; i >= 0; --i) {
        VexFatherLayer* layer = graph.at(i);
        // The test comes before a layer is added whole, so a bucket may pass the limit: with
        // bucketFloats 100, layers of 60, 70 and 10 floats give buckets of 130 and 10.
        if (mBuckets.empty() || static_cast<long long>(mBuckets.back().mBuffer.size()) >= bucketFloats)
            mBuckets.emplace_back();
        Bucket& bucket = mBuckets.back();
        const int bucketIndex = static_cast<int>(mBuckets.size()) - 1;
        Member member{layer, bucketIndex, static_cast<int>(bucket.mSlices.size()), 0, false};
        long long size = static_cast<long long>(bucket.mBuffer.size());
        layer->visitParams([&](Tensor*, Tensor* gradient, GradientKind kind) {
            if (kind == GradientKind::kNone) return;
            const int count = gradient->mBlock->mCount;
            bucket.mSlices.push_back({gradient, static_cast<int>(size), count,
                                      kind == GradientKind::kBatchMean ? meanScale : 1.0f});
            size += count;
        });
        if (size > 0x7fffffffLL) fatalError("the gradients of layer ID %d pass 2^31 floats\n", layer->mLayerId);
        member.mEndSlice = static_cast<int>(bucket.mSlices.size());
        if (member.mEndSlice == member.mFirstSlice) continue;  // no gradients: nothing to wait for
        bucket.mBuffer.resize(static_cast<size_t>(size));
        bucket.mMemberCount += 1;
        mMembers.push_back(member);
    }
    // A bucket opened for closing layers without gradients has no member that could start its sum,
    // so it is dropped.
    if (!mBuckets.empty() && mBuckets.back().mMemberCount == 0) mBuckets.pop_back();
    for (Bucket& bucket : mBuckets) bucket.mLeft = bucket.mMemberCount;
}

// Must run once per member and step: a second call would lower mLeft again and upset the moment
// the sum starts. Both callers test mPacked first.
void GradientBuckets::pack(Member& member) {
    Bucket& bucket = mBuckets[static_cast<size_t>(member.mBucket)];
    for (int s = member.mFirstSlice; s < member.mEndSlice; ++s) {
        const Slice& slice = bucket.mSlices[static_cast<size_t>(s)];
        const DataBlock* block = slice.mGradient->mBlock;
        float* into = bucket.mBuffer.data() + slice.mOffset;
        if (block->mData == nullptr) {
            for (int i = 0; i < slice.mCount; ++i) into[i] = 0.0f;
        } else {
            copyFloats(into, kMemTypeCpu, 0, block->mData, block->mMemType, 0, slice.mCount);
        }
    }
    member.mPacked = true;
    bucket.mLeft -= 1;
    if (bucket.mLeft == 0) mSums.start(bucket.mBuffer.data(), static_cast<int>(bucket.mBuffer.size()));
}

void GradientBuckets::layerDone(const VexFatherLayer* layer) {
    for (Member& member : mMembers)
        if (member.mLayer == layer && !member.mPacked) pack(member);
    mSums.progress();
}

void GradientBuckets::finish() {
    for (Member& member : mMembers)
        if (!member.mPacked) pack(member);
    // The buffers belong to the running sums until this returns, so scaling and unpacking come
    // after it.
    mSums.finish();
    for (Bucket& bucket : mBuckets) {
        for (const Slice& slice : bucket.mSlices) {
            float* from = bucket.mBuffer.data() + slice.mOffset;
            // The buffer holds the sum of the processes' batch means; with 4 processes it is
            // multiplied by 0.25.
            if (slice.mScale != 1.0f) arrayScaleHost(from, slice.mCount, slice.mScale);
            DataBlock* block = slice.mGradient->mBlock;
            if (block->mData == nullptr) allocBlock(block);
            copyFloats(block->mData, block->mMemType, 0, from, kMemTypeCpu, 0, slice.mCount);
        }
        // Counters and mPacked flags are reset together, or the next step would not pack and start
        // this bucket again.
        bucket.mLeft = bucket.mMemberCount;
    }
    for (Member& member : mMembers) member.mPacked = false;
}
