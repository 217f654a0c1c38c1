/*
 * Applies an activation value by value, so shape and memory layout pass through unchanged. Forward
 * either computes Y from X or, when the producer has already applied the function, shares X's
 * block as Y; backward makes the same choice for the delta, so the flag must not change between
 * the two.
 */
#include "layers/basic/ActiveLayer.h"

#include "backend/ActiveRoutines.h"
#include "layers/LayerDesc.h"

ActiveLayer::ActiveLayer(ActiveType activeType) : mActiveType(activeType) {}

VexFatherLayer* ActiveLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    return new ActiveLayer(desc.getEnum<ActiveType>("activeType"));
}

void ActiveLayer::setInputShape(int n, int c, int h, int w) { setShapes(n, c, h, w, c, h, w); }

int ActiveLayer::inputChannelBlock(int offered) const { return offered; }

void ActiveLayer::computeY(DataBlock* y, DataBlock* x) {
    // The routine runs over y->mCount values in storage order, so Y must carry X's layout tag or
    // later layers would misread it.
    y->mChannelBlock = x->mChannelBlock;
    activeCompY(y->mData, x->mData, static_cast<int>(mActiveType), y->mCount);
}

void ActiveLayer::computeD(DataBlock* dX, DataBlock* dY) {
    BlockOwner y = newBlockLike(mOutput[mStep].mBlock);
    activeCompD(dX->mData, dY->mData, y->mData, static_cast<int>(mActiveType), dX->mCount);
    y.reset();
}

void ActiveLayer::forward() {
    if (!mAppliedByProducer) {
        forwardDefault();
        return;
    }
    shareBlock(mOutput[mStep].mBlock, mInput[mStep].mBlock);
    pushOutput(&mOutput[mStep]);
}

void ActiveLayer::backward() {
    if (mAppliedByProducer) {
        shareBlock(mInDelta[mStep].mBlock, mOutDelta[mStep].mBlock);
        sendDeltaToInputs(&mInDelta[mStep]);
    } else {
        backwardNoWeight();
    }
    // Counted even without weights, because this counter is the base's default run state.
    ++mUpdateCount;
}

void ActiveLayer::freeForwardBuf() { releaseBlock(mInput[mStep].mBlock); }

void ActiveLayer::freeBackwardBuf() {
    releaseStepBlocks({mOutput, mInDelta, mOutDelta});
}

void ActiveLayer::initLayer() { allocStepTensors(); }
