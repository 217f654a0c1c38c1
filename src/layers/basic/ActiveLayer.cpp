#include "layers/basic/ActiveLayer.h"

#include "backend/Launch.h"
#include "backend/kernels/ActiveKernels.h"
#include "layers/LayerDesc.h"

ActiveLayer::ActiveLayer(ActiveType activeType) : mActiveType(activeType) {}

VexFatherLayer* ActiveLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    return new ActiveLayer(desc.getEnum<ActiveType>("activeType"));
}

void ActiveLayer::setInputShape(int n, int c, int h, int w) { setShapes(n, c, h, w, c, h, w); }

void ActiveLayer::computeY(DataBlock* y, DataBlock* x) {
    float* out = y->mData;
    const float* in = x->mData;
    int code = static_cast<int>(mActiveType);
    launchFitted(y->mCount, [=](int i) { activeCompYKernel(i, out, in, code); });
}

void ActiveLayer::computeD(DataBlock* dX, DataBlock* dY) {
    DataBlock* y = newBlockLike(mOutput[mStep].mBlock);
    float* dx = dX->mData;
    const float* dy = dY->mData;
    const float* out = y->mData;
    int code = static_cast<int>(mActiveType);
    launchFitted(dX->mCount, [=](int i) { activeCompDKernel(i, dx, dy, out, code); });
    delete y;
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
