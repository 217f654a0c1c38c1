/*
 * Hands each slot to mChain and passes this along, so the chain can use the group's step, pools
 * and tensors; the three weight slots pass no owner because they touch only the inner layers.
 */
#include "layers/composite/ChainGroupLayer.h"

ChainGroupLayer::~ChainGroupLayer() = default;

void ChainGroupLayer::setInputShape(int n, int c, int h, int w) { mChain.setInputShape(this, n, c, h, w); }
void ChainGroupLayer::initLayer() { mChain.initLayer(this); }
void ChainGroupLayer::forward() { mChain.forward(this); }
void ChainGroupLayer::backward() { mChain.backward(this); }
void ChainGroupLayer::updateWeight() { mChain.updateWeight(); }
void ChainGroupLayer::freeForwardBuf() { mChain.freeForwardBuf(this); }
void ChainGroupLayer::freeBackwardBuf() { mChain.freeBackwardBuf(this); }
void ChainGroupLayer::saveWeight(int iteration) { mChain.saveWeight(iteration); }
void ChainGroupLayer::loadWeight() { mChain.loadWeight(); }
