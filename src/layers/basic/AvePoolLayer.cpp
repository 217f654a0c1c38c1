#include "layers/basic/AvePoolLayer.h"

#include "backend/PoolRoutines.h"
#include "layers/LayerDesc.h"
#include "layers/LayerHelpers.h"

VexFatherLayer* AvePoolLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    return new AvePoolLayer(desc.getEnum<PoolMode>("poolMode"), desc.getInt("kerSize"), desc.getInt("rtPad"),
                            desc.getInt("rbPad"), desc.getInt("clPad"), desc.getInt("crPad"));
}

AvePoolLayer::AvePoolLayer(PoolMode mode, int kerSizeIn, int rtPadIn, int rbPadIn, int clPadIn, int crPadIn)
    : kerSize(kerSizeIn), rtPad(rtPadIn), rbPad(rbPadIn), clPad(clPadIn), crPad(crPadIn), mMode(mode) {}

void AvePoolLayer::setInputShape(int n, int c, int h, int w) {
    setShapes(n, c, h, w, c, h, w);  // the pooled height and width follow
    poolOutputShape(mMode, mLayerId, kerSize, rtPad, rbPad, clPad, crPad, h, w, &mOutH, &mOutW);
}

void AvePoolLayer::computeY(DataBlock* y, DataBlock* x) {
    avePoolCompY(y->mData, x->mData, mInN, mOutC, mOutH, mOutW, PoolWindow{kerSize, poolKernelMode(mMode), rtPad, rbPad, clPad, crPad});
}

void AvePoolLayer::computeD(DataBlock* dX, DataBlock* dY) {
    avePoolCompD(dX->mData, dY->mData, mInN, mInC, mInH, mInW, PoolWindow{kerSize, poolKernelMode(mMode), rtPad, rbPad, clPad, crPad});
}

void AvePoolLayer::forward() { forwardDefault(); }

void AvePoolLayer::backward() {
    backwardNoWeight();
    ++mUpdateCount;
}

void AvePoolLayer::freeForwardBuf() {
    releaseStepBlocks({mInput, mOutput});
}

void AvePoolLayer::freeBackwardBuf() {
    releaseStepBlocks({mInDelta, mOutDelta});
}

void AvePoolLayer::initLayer() { allocStepTensors(); }
