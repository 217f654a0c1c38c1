/*
 * Runs a list of layers as one on behalf of an owner, which is passed to the calls that need its
 * shape, pools or tensors and is not stored. Shapes, initialisation and forward go from first to
 * last, backward and freeing from last to first. Forward and backward take the front and back of
 * the list, so they need at least one layer.
 */
#include "layers/composite/LayerChain.h"

#include "layers/VexFatherLayer.h"

LayerChain::~LayerChain() {
    for (VexFatherLayer* layer : mLayers) delete layer;
}

// Takes ownership of the layer. The link arrays are replaced, not extended, so earlier links on
// the joined sides are lost; the first layer's producers and the last one's consumers are left as
// they were.
void LayerChain::append(VexFatherLayer* layer) {
    if (!mLayers.empty()) {
        VexFatherLayer* previous = mLayers.back();
        delete[] layer->mInLayers;
        layer->mInLayers = new VexFatherLayer*[1]{previous};
        layer->mInLayerNum = 1;
        delete[] previous->mOutLayers;
        previous->mOutLayers = new VexFatherLayer*[1]{layer};
        previous->mOutLayerNum = 1;
    }
    mLayers.push_back(layer);
}

void LayerChain::setInputShape(VexFatherLayer* owner, int n, int c, int h, int w) {
    // Each layer's output shape is the next one's input shape while n stays the same; what remains
    // after the loop is the owner's output shape.
    int shapeC = c, shapeH = h, shapeW = w;
    for (VexFatherLayer* layer : mLayers) {
        layer->setInputShape(n, shapeC, shapeH, shapeW);
        shapeC = layer->mOutC;
        shapeH = layer->mOutH;
        shapeW = layer->mOutW;
    }
    owner->setShapes(n, c, h, w, shapeC, shapeH, shapeW);
}

void LayerChain::initLayer(VexFatherLayer* owner) {
    for (VexFatherLayer* layer : mLayers) {
        // All layers have their pools before the first initLayer runs, since initialising may
        // already allocate from them.
        layer->mMainPool = owner->mMainPool;
        layer->mBackPool = owner->mBackPool;
        layer->mApiPool = owner->mApiPool;
    }
    owner->allocStepTensors();
    for (VexFatherLayer* layer : mLayers) layer->initLayer();
}

void LayerChain::forward(VexFatherLayer* owner) {
    int s = owner->mStep;
    VexFatherLayer* first = mLayers.front();
    VexFatherLayer* last = mLayers.back();
    // The first inner layer has no producers, so the base receiveInput copies rather than shares.
    first->receiveInput(owner, &owner->mInput[s]);
    // The first layer holds its own copy by now, so the owner's input can go before the chain
    // runs.
    releaseBlock(owner->mInput[s].mBlock);
    for (VexFatherLayer* layer : mLayers) layer->forward();
    shareBlock(owner->mOutput[s].mBlock, last->mOutput[last->mStep].mBlock);
    owner->pushOutput(&owner->mOutput[s]);
}

void LayerChain::backward(VexFatherLayer* owner) {
    int s = owner->mStep;
    VexFatherLayer* first = mLayers.front();
    VexFatherLayer* last = mLayers.back();
    shareBlock(last->mOutDelta[last->mStep].mBlock, owner->mOutDelta[s].mBlock);
    // The last layer holds its own reference, so the delta survives until its backward has used
    // it.
    releaseBlock(owner->mOutDelta[s].mBlock);
    for (auto it = mLayers.rbegin(); it != mLayers.rend(); ++it) (*it)->backward();
    shareBlock(owner->mInDelta[s].mBlock, first->mInDelta[first->mStep].mBlock);
    owner->sendDeltaToInputs(&owner->mInDelta[s]);
}

void LayerChain::freeForwardBuf(VexFatherLayer* owner) {
    // Drops the owner's reference first; the shared output data goes once the last inner layer
    // releases its own.
    releaseBlock(owner->mOutput[owner->mStep].mBlock);
    for (auto it = mLayers.rbegin(); it != mLayers.rend(); ++it) (*it)->freeForwardBuf();
}

void LayerChain::freeBackwardBuf(VexFatherLayer* owner) {
    releaseBlock(owner->mInDelta[owner->mStep].mBlock);
    for (auto it = mLayers.rbegin(); it != mLayers.rend(); ++it) (*it)->freeBackwardBuf();
}

void LayerChain::updateWeight() {
    for (VexFatherLayer* layer : mLayers) layer->updateWeight();
}

// Goes through the layers in the same order as loadWeight, so records are written and read in one
// sequence.
void LayerChain::saveWeight(int iteration) {
    for (VexFatherLayer* layer : mLayers) layer->saveWeight(iteration);
}

void LayerChain::loadWeight() {
    for (VexFatherLayer* layer : mLayers) layer->loadWeight();
}
