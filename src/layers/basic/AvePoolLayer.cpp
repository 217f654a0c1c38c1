#include "layers/basic/AvePoolLayer.h"

#include <strings.h>

#include "base/Fatal.h"
#include "backend/PoolRoutines.h"
#include "backend/kernels/PoolKernels.h"
#include "layers/LayerDesc.h"

int poolModeOf(const char* typeText) {
    if (strcasecmp(typeText, "AVEPOOL") == 0) return kPoolModeAve;
    if (strcasecmp(typeText, "AVEUS") == 0) return kPoolModeAveUs;
    if (strcasecmp(typeText, "MAXPOOL") == 0) return kPoolModeMax;
    if (strcasecmp(typeText, "MAXUS") == 0) return kPoolModeMaxUs;
    return 0;
}

void poolOutputShape(const char* kind, int layerId, int mode, int K, int rt, int rb, int cl, int cr, int h, int w,
                     int* outH, int* outW) {
    if (K < 1) fatalError("%s layer %d: kerSize %d is not usable\r\n", kind, layerId, K);
    const int pads[4] = {rt, rb, cl, cr};
    for (int p : pads) {
        if (p < 0 || p >= K)
            fatalError("%s layer %d: pads %d %d %d %d must lie in 0 .. kerSize - 1 (kerSize %d)\r\n", kind, layerId,
                       rt, rb, cl, cr, K);
    }
    bool pooling = mode == kPoolModeAve || mode == kPoolModeMax;
    if (pooling) {
        if ((h + rt + rb) % K != 0 || (w + cl + cr) % K != 0)
            fatalError("%s layer %d: input %d x %d with pads %d %d %d %d is not a multiple of kerSize %d\r\n", kind,
                       layerId, h, w, rt, rb, cl, cr, K);
        *outH = (h + rt + rb) / K;
        *outW = (w + cl + cr) / K;
    } else {
        *outH = h * K - rt - rb;
        *outW = w * K - cl - cr;
    }
    if (h < 1 || w < 1 || *outH < 1 || *outW < 1)
        fatalError("%s layer %d: input %d x %d gives no output with kerSize %d and pads %d %d %d %d\r\n", kind,
                   layerId, h, w, K, rt, rb, cl, cr);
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
