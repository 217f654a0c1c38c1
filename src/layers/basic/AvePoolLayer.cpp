#include "layers/basic/AvePoolLayer.h"

#include <strings.h>

#include "backend/PoolRoutines.h"
#include "backend/kernels/PoolKernels.h"
#include "layers/LayerDesc.h"
#include "layers/LayerHelpers.h"

int poolModeOf(const char* typeText) {
    if (strcasecmp(typeText, "AVEPOOL") == 0) return kPoolModeAve;
    if (strcasecmp(typeText, "AVEUS") == 0) return kPoolModeAveUs;
    if (strcasecmp(typeText, "MAXPOOL") == 0) return kPoolModeMax;
    if (strcasecmp(typeText, "MAXUS") == 0) return kPoolModeMaxUs;
    return 0;
}

VexFatherLayer* AvePoolLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    AvePoolLayer* layer = new AvePoolLayer(desc.mLayerId, desc.mMaxSeq, desc.mType.c_str(), desc.getInt("kerSize"),
                                           desc.getInt("rtPad"), desc.getInt("rbPad"), desc.getInt("clPad"),
                                           desc.getInt("crPad"));
    applyCommonDesc(layer, desc);
    return layer;
}

AvePoolLayer::AvePoolLayer(int layerId, int maxSeq, const char* typeText, int kerSizeIn, int rtPadIn, int rbPadIn,
                           int clPadIn, int crPadIn)
    : kerSize(kerSizeIn), rtPad(rtPadIn), rbPad(rbPadIn), clPad(clPadIn), crPad(crPadIn) {
    mLayerId = layerId;
    mMaxSeq = maxSeq;
    mMode = poolModeOf(typeText) == kPoolModeAveUs ? kPoolModeAveUs : kPoolModeAve;
    mLayerType = mMode;
}

void AvePoolLayer::setInputShape(int n, int c, int h, int w) {
    setShapes(n, c, h, w, c, h, w);  // the pooled height and width follow
    poolOutputShape(mMode == kPoolModeAve ? "AVEPOOL" : "AVEUS", mLayerId, mMode, kerSize, rtPad, rbPad, clPad,
                    crPad, h, w, &mOutH, &mOutW);
}

void AvePoolLayer::computeY(DataBlock* y, DataBlock* x) {
    avePoolCompY(y->mData, x->mData, mInN, mOutC, mOutH, mOutW, PoolWindow{kerSize, mMode, rtPad, rbPad, clPad, crPad});
}

void AvePoolLayer::computeD(DataBlock* dX, DataBlock* dY) {
    avePoolCompD(dX->mData, dY->mData, mInN, mInC, mInH, mInW, PoolWindow{kerSize, mMode, rtPad, rbPad, clPad, crPad});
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
