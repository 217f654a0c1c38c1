#include "layers/basic/AvePoolLayer.h"

#include "base/Fatal.h"
#include "backend/Launch.h"
#include "backend/kernels/PoolKernels.h"
#include "layers/LayerDesc.h"

const char* poolModeName(PoolMode mode) {
    static const char* const kNames[] = {"AVEPOOL", "AVEUS", "MAXPOOL", "MAXUS"};
    return kNames[static_cast<int>(mode)];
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
    float* yData = y->mData;
    const float* xData = x->mData;
    const int mode = mMode == PoolMode::AvePool ? kPoolModeAve : kPoolModeAveUs;
    int Ho = mOutH, Wo = mOutW, K = kerSize, rt = rtPad, rb = rbPad, cl = clPad, cr = crPad;
    launchFitted(mInN * mOutC * Ho * Wo,
                 [=](int i) { avePoolComputerYKernel(i, yData, xData, Ho, Wo, K, mode, rt, rb, cl, cr); });
}

void AvePoolLayer::computeD(DataBlock* dX, DataBlock* dY) {
    float* dxData = dX->mData;
    const float* dyData = dY->mData;
    const int mode = mMode == PoolMode::AvePool ? kPoolModeAve : kPoolModeAveUs;
    int H = mInH, W = mInW, K = kerSize, rt = rtPad, rb = rbPad, cl = clPad, cr = crPad;
    launchFitted(mInN * mInC * H * W,
                 [=](int i) { avePoolNCHWComputeDKernel(i, dxData, dyData, H, W, K, mode, rt, rb, cl, cr); });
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
