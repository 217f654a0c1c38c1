/*
 * Multiplies every value of a block by one constant, for outputs and deltas alike: the derivative
 * of s * X is s, so both compute methods share one loop. With a factor of 2, an input of 3 gives 6
 * and an output delta of 5 gives 10.
 */
#include "support/ScaleLayer.h"

#include <cstddef>

#include "backend/DeviceRuntime.h"

ScaleLayer::ScaleLayer(int id, std::vector<int> producers, float scale, int maxSeq) : mScale(scale) {
    mLayerId = id;
    mMaxSeq = maxSeq;
    mInLayerNum = static_cast<int>(producers.size());
    mInLayerIds = new int[producers.size() + 1];  // never a zero-length array
    for (std::size_t i = 0; i < producers.size(); ++i) mInLayerIds[i] = producers[i];
}

void ScaleLayer::computeY(DataBlock* y, DataBlock* x) { scale(y, x); }
void ScaleLayer::computeD(DataBlock* dX, DataBlock* dY) { scale(dX, dY); }
void ScaleLayer::forward() { forwardDefault(); }
void ScaleLayer::backward() { backwardNoWeight(); }
void ScaleLayer::freeForwardBuf() { releaseBlock(mInput[mStep].mBlock); }
void ScaleLayer::freeBackwardBuf() { releaseStepBlocks({mOutput, mInDelta, mOutDelta}); }
void ScaleLayer::initLayer() { allocStepTensors(); }

void ScaleLayer::setInputShape(int n, int c, int h, int w) { setShapes(n, c, h, w, c, h, w); }

void ScaleLayer::scale(DataBlock* out, DataBlock* in) const {
    float* o = mapToHost(out->mData, out->mCount);
    float* i = mapToHost(in->mData, in->mCount);
    // The count is that of out, so in must hold at least as many values; the equal shapes set in
    // setInputShape provide for that.
    for (int k = 0; k < out->mCount; ++k) o[k] = mScale * i[k];
    unmapFromHost(in->mData, in->mCount, i);
    unmapFromHost(out->mData, out->mCount, o);
}
