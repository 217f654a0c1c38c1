#include "layers/basic/InputLayer.h"

#include "layers/LayerDesc.h"

VexFatherLayer* InputLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    InputLayer* layer = new InputLayer;
    layer->mInN = desc.getInt("batchNum");
    layer->mInC = desc.getInt("channels");
    layer->mInH = desc.getInt("height");
    layer->mInW = desc.getInt("width");
    layer->mOutC = layer->mInC;
    layer->mOutH = layer->mInH;
    layer->mOutW = layer->mInW;
    return layer;
}

void InputLayer::forward() {
    Tensor& output = mOutput[mStep];
    pushOutput(&output);
    // A consumer that shared the block keeps its memory alive through the pool's reference count.
    releaseBlock(output.mBlock);
}

void InputLayer::initLayer() { allocStepTensors(); }
