#include "layers/basic/ActiveLayer.h"

#include <strings.h>

#include "backend/ActiveRoutines.h"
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
    activeCompY(y->mData, x->mData, mActiveType, y->mCount);
}

void ActiveLayer::computeD(DataBlock* dX, DataBlock* dY) {
    DataBlock* y = newBlockLike(mOutput[mStep].mBlock);
    activeCompD(dX->mData, dY->mData, y->mData, mActiveType, dX->mCount);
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
