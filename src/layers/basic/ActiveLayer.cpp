#include "layers/basic/ActiveLayer.h"

#include "backend/ActiveRoutines.h"
#include "layers/LayerDesc.h"

ActiveLayer::ActiveLayer(ActiveType activeType) : mActiveType(activeType) {}

VexFatherLayer* ActiveLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    return new ActiveLayer(desc.getEnum<ActiveType>("activeType"));
}

void ActiveLayer::setInputShape(int n, int c, int h, int w) { setShapes(n, c, h, w, c, h, w); }

void ActiveLayer::computeY(DataBlock* y, DataBlock* x) {
    activeCompY(y->mData, x->mData, static_cast<int>(mActiveType), y->mCount);
}

void ActiveLayer::computeD(DataBlock* dX, DataBlock* dY) {
    BlockOwner y = newBlockLike(mOutput[mStep].mBlock);
    activeCompD(dX->mData, dY->mData, y->mData, static_cast<int>(mActiveType), dX->mCount);
    y.reset();
}

void ActiveLayer::forward() { forwardDefault(); }

void ActiveLayer::backward() {
    backwardNoWeight();
    ++mUpdateCount;
}

void ActiveLayer::freeForwardBuf() { releaseBlock(mInput[mStep].mBlock); }

void ActiveLayer::freeBackwardBuf() {
    releaseStepBlocks({mOutput, mInDelta, mOutDelta});
}

void ActiveLayer::initLayer() { allocStepTensors(); }
