/*
 * Pools each channel plane separately, either through a sliding window or, in global form, over
 * the whole plane down to one value. setInputShape must run first, since both compute passes take
 * their sizes from the shapes it stores. Backward needs only the output delta and those shapes,
 * not the values of X or Y.
 */
#include "layers/basic/AvePoolLayer.h"

#include "base/Fatal.h"
#include "backend/PoolRoutines.h"
#include "layers/LayerDesc.h"
#include "layers/LayerHelpers.h"

VexFatherLayer* AvePoolLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    // "global" is read only for PoolMode::AvePool; the && skips the lookup for another mode, which
    // therefore is never global.
    return new AvePoolLayer(desc.getEnum<PoolMode>("poolMode"), desc.getInt("kerSize"), desc.getInt("rtPad"),
                            desc.getInt("rbPad"), desc.getInt("clPad"), desc.getInt("crPad"),
                            desc.getEnum<PoolMode>("poolMode") == PoolMode::AvePool && desc.getInt("global") != 0);
}

AvePoolLayer::AvePoolLayer(PoolMode mode, int kerSizeIn, int rtPadIn, int rbPadIn, int clPadIn, int crPadIn,
                           bool globalIn)
    : kerSize(kerSizeIn), rtPad(rtPadIn), rbPad(rbPadIn), clPad(clPadIn), crPad(crPadIn), mMode(mode),
      mGlobal(globalIn) {}

void AvePoolLayer::setInputShape(int n, int c, int h, int w) {
    // Height and width are provisional here: both paths below overwrite mOutH and mOutW.
    setShapes(n, c, h, w, c, h, w);  // the pooled height and width follow
    if (mGlobal) {
        // The window is the plane: kerSize does not apply, and pads would only dilute the mean.
        if (rtPad != 0 || rbPad != 0 || clPad != 0 || crPad != 0)
            fatalError("AVEPOOL layer %d: a global pool takes no pads (%d %d %d %d)\r\n", mLayerId, rtPad, rbPad,
                       clPad, crPad);
        mOutH = 1;
        mOutW = 1;
        return;
    }
    poolOutputShape(mMode, mLayerId, kerSize, rtPad, rbPad, clPad, crPad, h, w, &mOutH, &mOutW);
}

void AvePoolLayer::computeY(DataBlock* y, DataBlock* x) {
    if (mGlobal) {
        // Batch and channels fold into one plane count: an input of (2, 3, 4, 4) gives 6 planes of
        // 16 values and 6 results.
        avePoolGlobalCompY(y->mData, x->mData, mInN * mInC, mInH * mInW);
        return;
    }
    avePoolCompY(y->mData, x->mData, mInN, mOutC, mOutH, mOutW, PoolWindow{kerSize, poolKernelMode(mMode), rtPad, rbPad, clPad, crPad});
}

void AvePoolLayer::computeD(DataBlock* dX, DataBlock* dY) {
    if (mGlobal) {
        avePoolGlobalCompD(dX->mData, dY->mData, mInN * mInC, mInH * mInW);
        return;
    }
    // Takes the input shape where computeY takes the output shape, as the result here is dX.
    avePoolCompD(dX->mData, dY->mData, mInN, mInC, mInH, mInW, PoolWindow{kerSize, poolKernelMode(mMode), rtPad, rbPad, clPad, crPad});
}

void AvePoolLayer::forward() { forwardDefault(); }

void AvePoolLayer::backward() {
    backwardNoWeight();
    ++mUpdateCount;
}

// Y can go along with X because computeD reads neither.
void AvePoolLayer::freeForwardBuf() {
    releaseStepBlocks({mInput, mOutput});
}

void AvePoolLayer::freeBackwardBuf() {
    releaseStepBlocks({mInDelta, mOutDelta});
}

void AvePoolLayer::initLayer() { allocStepTensors(); }
