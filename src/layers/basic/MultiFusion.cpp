/*
 * Gathers the outputs of several producers in one input block and, on the way back, splits the
 * input delta among them. The joining happens while each producer delivers through receiveInput;
 * forward then only passes the finished input on, by reference where the block lies in pool memory
 * and otherwise through forwardDefault. An empty block is the sign, in both directions, that
 * nobody has written yet: the first writer allocates it, and later ones add, multiply or fill
 * their own segment. The blocks must therefore be emptied before a step is used again, or old
 * values would be joined in.
 */
#include "layers/basic/MultiFusion.h"

#include "backend/ArrayOps.h"
#include "backend/ShapeRoutines.h"
#include "base/Fatal.h"
#include "layers/LayerDesc.h"
#include "memory/MemType.h"

MultiFusion::MultiFusion(FusionMode mode) { mMergeMode = static_cast<int>(mode); }

// The cast checks no range, so the description must already hold one of the FusionMode numbers 0
// to 3.
VexFatherLayer* MultiFusion::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    MultiFusion* layer = new MultiFusion(static_cast<FusionMode>(desc.getInt("DATA_FUSION")));
    return layer;
}

MultiFusion::~MultiFusion() = default;

int MultiFusion::perSampleCount(int index) const {
    const VexFatherLayer* p = mInLayers[index];
    return p->mOutC * p->mOutH * p->mOutW;
}

// Segments follow mInLayers order without gaps. With producers of (2, 4, 4) and (3, 4, 4), index 1
// starts at 2 * 4 * 4 = 32 in a sample of 80 floats; index 0 starts at 0 because the loop does not
// run.
int MultiFusion::segmentOffset(int index) const {
    int offset = 0;
    for (int j = 0; j < index; ++j) offset += perSampleCount(j);
    return offset;
}

namespace {
const char* modeName(FusionMode mode) {
    switch (mode) {
        case FusionMode::Add: return "sum";
        case FusionMode::Product: return "product";
        case FusionMode::FlatConcat: return "flat concatenation";
        default: return "channel concatenation";
    }
}
}  // namespace

// Comparing with producer 0 alone is enough, since equality carries over to the rest. With no
// producers connected there is nothing to compare and the call returns.
void MultiFusion::checkProducerShapes() const {
    if (mInLayers == nullptr || mInLayerNum == 0) return;
    const VexFatherLayer* first = mInLayers[0];
    for (int i = 1; i < mInLayerNum; ++i) {
        const VexFatherLayer* p = mInLayers[i];
        bool fits = p->mInN == first->mInN;
        if (mode() == FusionMode::Add || mode() == FusionMode::Product)
            fits = fits && p->mOutC == first->mOutC && p->mOutH == first->mOutH && p->mOutW == first->mOutW;
        else if (mode() == FusionMode::ChannelConcat)
            fits = fits && p->mOutH == first->mOutH && p->mOutW == first->mOutW;
        if (!fits)
            fatalError("MFL layer %d: for the %s, producer %d of shape (%d, %d, %d, %d) does not fit producer %d of "
                       "shape (%d, %d, %d, %d)\n",
                       mLayerId, modeName(mode()), p->mLayerId, p->mInN, p->mOutC, p->mOutH, p->mOutW, first->mLayerId,
                       first->mInN, first->mOutC, first->mOutH, first->mOutW);
    }
}

void MultiFusion::setInputShape(int n, int c, int h, int w) {
    checkProducerShapes();
    setShapes(n, c, h, w, c, h, w);
}

void MultiFusion::computeY(DataBlock* y, DataBlock* x) { copyBlockData(y, x); }

void MultiFusion::computeD(DataBlock* dX, DataBlock* dY) {
    if (mode() != FusionMode::FlatConcat) {
        copyBlockData(dX, dY);
        return;
    }
    // Each segment is reordered on its own because C and H * W may differ between producers. The
    // offsets are the ones concatJoin wrote with, so sendShare can later cut plain (C, H, W)
    // segments out of dX.
    const int stride = mInC * mInH * mInW;
    for (int i = 0; i < mInLayerNum; ++i) {
        const VexFatherLayer* p = mInLayers[i];
        flatSplitSegments(dX->mData, dY->mData, stride, segmentOffset(i), mInN, p->mOutC, p->mOutH * p->mOutW);
    }
}

namespace {
// Y is X (and, but for the flat concatenation, dX is dY): the result block takes a reference to the source's
// pool range instead of a copy. false when the source is not pool memory.
bool shareAsResult(DataBlock* result, const DataBlock* source) {
    if (source->mOwningPool == nullptr || source->mData == nullptr) return false;
    shareBlock(result, source);
    return true;
}
}  // namespace

void MultiFusion::forward() {
    Tensor& output = mOutput[mStep];
    if (!shareAsResult(output.mBlock, mInput[mStep].mBlock)) {
        forwardDefault();
        return;
    }
    pushOutput(&output);
}

// The delta is not a gradient of parameters: no update to count.
void MultiFusion::backward() {
    Tensor& inDelta = mInDelta[mStep];
    // The mode test must come first: it keeps the flat concatenation from binding dX to dY's
    // memory, which the reordering in computeD would then read and overwrite at once.
    if (mode() != FusionMode::FlatConcat && shareAsResult(inDelta.mBlock, mOutDelta[mStep].mBlock)) {
        sendDeltaToInputs(&inDelta);
        return;
    }
    backwardNoWeight();
}

void MultiFusion::freeForwardBuf() { releaseStepBlocks({mInput, mOutput}); }

void MultiFusion::freeBackwardBuf() {
    releaseStepBlocks({mInDelta, mOutDelta});
    // The array exists for the product only. sendShare still reads these outputs, so this must run
    // after the deltas have been handed out.
    if (mProducerOut.get() != nullptr)
        for (int i = 0; i < mInLayerNum; ++i) releaseBlock(mProducerOut[i].mBlock);
}

// The kept tensors take their shapes from the producers, so those must be connected and shaped
// before this runs. Dropping the old array first lets the layer be initialised again, also with
// another number of producers.
void MultiFusion::initLayer() {
    allocStepTensors();
    mProducerOut.reset();
    mProducerOut = nullptr;
    if (mode() != FusionMode::Product) return;
    mProducerOut.reset(new Tensor[mInLayerNum]);
    for (int i = 0; i < mInLayerNum; ++i) {
        const VexFatherLayer* p = mInLayers[i];
        const int shape[4] = {p->mInN, p->mOutC, p->mOutH, p->mOutW};
        mProducerOut[i].init(4, shape, mMainPool, mBackPool);
    }
}

namespace {
// Adds source onto a target that already held data, or copies it into a fresh one.
void addOrCopy(DataBlock* target, const DataBlock* source, bool fresh) {
    // A fresh block holds no meaningful values yet, so adding onto it would mix them in. The
    // addition runs over the target's count, which the source must at least match.
    if (fresh)
        copyBlockData(target, source);
    else
        blockAdd(target, 0, source->mData, 0, target->mCount, source->mMemType);
}

// Allocates an empty block; true when it was empty.
bool allocIfEmpty(DataBlock* block) {
    if (block->mData != nullptr) return false;
    allocBlock(block);
    return true;
}
}  // namespace

// The loop does not stop at the first match: a producer listed twice is joined at both of its
// indices, so in a sum its output counts twice.
void MultiFusion::receiveInput(VexFatherLayer* producer, Tensor* t) {
    for (int i = 0; i < mInLayerNum; ++i)
        if (mInLayers[i] == producer) join(i, t);
}

void MultiFusion::join(int index, const Tensor* t) {
    DataBlock* x = mInput[mStep].mBlock;
    switch (mode()) {
        case FusionMode::Add:
            // The first producer to arrive allocates X and copies, the later ones add: elements 1,
            // 2 and 3 take X through 1, 3 and 6.
            addOrCopy(x, t->mBlock, allocIfEmpty(x));
            break;
        case FusionMode::Product: {
            if (allocIfEmpty(x))
                copyBlockData(x, t->mBlock);
            else
                blockMultiply(x, t->mBlock);
            // The producer's output is only read until this step's backward pass: holding a reference to its
            // pool range keeps it alive without a copy.
            DataBlock* kept = mProducerOut[index].mBlock;
            // Memory without an owning pool has no range to refer to, so its values are copied
            // into a block of this layer's own.
            if (t->mBlock->mOwningPool != nullptr) {
                shareBlock(kept, t->mBlock);
            } else {
                allocIfEmpty(kept);
                copyBlockData(kept, t->mBlock);
            }
            break;
        }
        default: {
            BlockOwner src = newBlockLike(t->mBlock);
            concatJoin(index, src.get());
            src.reset();
            break;
        }
    }
}

void MultiFusion::concatJoin(int index, const DataBlock* src) {
    DataBlock* x = mInput[mStep].mBlock;
    allocIfEmpty(x);
    // The work block starts with X's present contents, so segments joined earlier survive when the
    // whole block is written back below. As each producer has its own offset, the order of arrival
    // does not matter.
    BlockOwner work = newBlockLike(x);
    const int count = perSampleCount(index);
    const int stride = mInC * mInH * mInW;
    if (mode() == FusionMode::FlatConcat) {
        const VexFatherLayer* p = mInLayers[index];
        flatJoinSegments(work->mData, stride, segmentOffset(index), src->mData, mInN, p->mOutC, p->mOutH * p->mOutW);
    } else {
        // For a (3, 4, 4) producer behind a (2, 4, 4) one, count is 48 and stride 80: sample s
        // moves from s * 48 to s * 80 + 32.
        moveSegments(work->mData, stride, segmentOffset(index), src->mData, count, 0, count, mInN, SegmentMove::Copy);
    }
    copyBlockData(x, work.get());
    work.reset();
}

void MultiFusion::sendDeltaToInputs(Tensor* dX) {
    for (int i = 0; i < mInLayerNum; ++i) sendShare(i, dX);
}

void MultiFusion::sendShare(int index, const Tensor* dX) {
    VexFatherLayer* p = mInLayers[index];
    // The producer's own mStep picks the delta, not this layer's.
    DataBlock* target = p->mOutDelta[p->mStep].mBlock;
    // Decided once for the whole block: every sample's segment is then either copied or added.
    const bool fresh = allocIfEmpty(target);
    switch (mode()) {
        case FusionMode::Add:
            addOrCopy(target, dX->mBlock, fresh);
            break;
        case FusionMode::Product: {
            // A fresh delta block is itself the place to form the product; one that holds data gets it added.
            BlockOwner own = fresh ? nullptr : newApiBlock(dX->mBlock->mCount);
            DataBlock* share = fresh ? target : own.get();
            // The share is dX times every output but the producer's own. With three producers and
            // index 1, first is 0, giving dX * out0; the loop below skips j = 1 and multiplies by
            // out2.
            const int first = index == 0 ? 1 : 0;  // a single producer gets dX itself
            const DataBlock* firstOther = first < mInLayerNum ? mProducerOut[first].mBlock : nullptr;
            if (firstOther != nullptr && share->mMemType == kMemTypeCpu && dX->mBlock->mMemType == kMemTypeCpu &&
                firstOther->mMemType == kMemTypeCpu) {
                arrayMulHost(share->mData, dX->mBlock->mData, firstOther->mData, share->mCount);  // one pass
            } else {
                copyBlockData(share, dX->mBlock);
                blockMultiply(share, firstOther);
            }
            for (int j = first + 1; j < mInLayerNum; ++j)
                if (j != index) blockMultiply(share, mProducerOut[j].mBlock);
            // The product was formed apart because multiplying in the target would also have
            // scaled the share another consumer left there.
            if (!fresh) {
                addOrCopy(target, share, false);
                own.reset();
            }
            break;
        }
        default: {
            BlockOwner work = newBlockLike(target);
            BlockOwner src = newBlockLike(dX->mBlock);
            const int count = perSampleCount(index);
            // The reverse of the move in concatJoin, and one form serves both concatenations
            // because computeD has already put flat segments back in (C, H, W) order. Add builds
            // on the target's values held in the work block.
            moveSegments(work->mData, count, 0, src->mData, mInC * mInH * mInW, segmentOffset(index), count, mInN,
                         fresh ? SegmentMove::Copy : SegmentMove::Add);
            copyBlockData(target, work.get());
            src.reset();
            work.reset();
            break;
        }
    }
}
