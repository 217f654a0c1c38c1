#include "layers/basic/ActiveLayer.h"

#include <strings.h>

#include "backend/Launch.h"
#include "backend/kernels/ActiveKernels.h"
#include "layers/LayerDesc.h"

constexpr int kActiveLayerType = 8;

int activeTypeCode(const std::string& text) {
    static const char* const kKeywords[] = {"SIGMOD", "RELU", "LRELU", "TANH"};
    for (int code = 0; code < 4; ++code) {
        if (strcasecmp(text.c_str(), kKeywords[code]) == 0) return code;
    }
    return kActiveRelu;
}

ActiveLayer::ActiveLayer(int layerId, int maxSeq, const std::string& activeType) {
    mLayerType = kActiveLayerType;
    mLayerId = layerId;
    mMaxSeq = maxSeq;
    mActiveType = activeTypeCode(activeType);
}

VexFatherLayer* ActiveLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    ActiveLayer* layer = new ActiveLayer(desc.mLayerId, desc.mMaxSeq, desc.getText("activeType"));
    applyCommonDesc(layer, desc);
    return layer;
}

void ActiveLayer::setInputShape(int n, int c, int h, int w) { setShapes(n, c, h, w, c, h, w); }

void ActiveLayer::computeY(DataBlock* y, DataBlock* x) {
    float* out = y->mData;
    const float* in = x->mData;
    int code = mActiveType;
    launchFitted(y->mCount, [=](int i) { activeCompYKernel(i, out, in, code); });
}

void ActiveLayer::computeD(DataBlock* dX, DataBlock* dY) {
    DataBlock* y = newBlockLike(mOutput[mStep].mBlock);
    float* dx = dX->mData;
    const float* dy = dY->mData;
    const float* out = y->mData;
    int code = mActiveType;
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
