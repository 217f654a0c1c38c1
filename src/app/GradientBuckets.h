#pragma once
// The parameter gradients of a network packed into a few large host buffers (buckets) in the update walk's
// order, each bucket summed over the processes as soon as the backward pass has completed all of its layers,
// so that the exchange overlaps the rest of the backward pass. Unpacked, every gradient is scaled back to the
// one a single process would have computed on the global batch: batch means by 1 / processCount, batch sums
// as they are.
#include <vector>

#include "app/Distributed.h"

class LayerGraph;
class VexFatherLayer;
struct Tensor;

class GradientBuckets {
public:
    // The graph's nodes in reverse node order, the order of the backward pass and of the update walk. A bucket
    // is closed once it holds bucketFloats floats or more; one layer's arrays never straddle two buckets.
    GradientBuckets(LayerGraph& graph, long long bucketFloats, int processCount, FloatSums& sums);

    // A node's backward is done: packs its gradients (an empty gradient block as zeros) and starts its bucket's
    // sum when it was the bucket's last node to finish. Other nodes are ignored.
    void layerDone(const VexFatherLayer* layer);
    // Packs and starts what is left (nodes whose backward did not run), waits for every sum and writes the
    // scaled sums back into the gradient tensors (an empty block is allocated first). Ready for the next step.
    void finish();

    int bucketCount() const { return static_cast<int>(mBuckets.size()); }
    long long bucketFloats(int bucket) const { return static_cast<long long>(mBuckets[bucket].mBuffer.size()); }

private:
    struct Slice {
        Tensor* mGradient;
        int mOffset;  // in the bucket's buffer
        int mCount;
        float mScale;
    };
    struct Member {
        const VexFatherLayer* mLayer;
        int mBucket;
        int mFirstSlice, mEndSlice;
        bool mPacked;
    };
    struct Bucket {
        std::vector<float> mBuffer;
        std::vector<Slice> mSlices;
        int mMemberCount = 0;
        int mLeft = 0;  // members not packed in this step
    };

    void pack(Member& member);

    FloatSums& mSums;
    std::vector<Bucket> mBuckets;
    std::vector<Member> mMembers;  // the nodes with gradients, in backward order
};
