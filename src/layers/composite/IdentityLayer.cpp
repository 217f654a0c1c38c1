/*
 * Shares the input block as the output and the output delta as the input delta, so it computes
 * nothing itself; deliveries are already summed in its input block when forward runs.
 */
#include "layers/composite/IdentityLayer.h"

void IdentityLayer::setInputShape(int n, int c, int h, int w) { setShapes(n, c, h, w, c, h, w); }

void IdentityLayer::initLayer() { allocStepTensors(); }

void IdentityLayer::forward() {
    shareBlock(mOutput[mStep].mBlock, mInput[mStep].mBlock);
    pushOutput(&mOutput[mStep]);
}

void IdentityLayer::backward() {
    shareBlock(mInDelta[mStep].mBlock, mOutDelta[mStep].mBlock);
    sendDeltaToInputs(&mInDelta[mStep]);
}

void IdentityLayer::freeForwardBuf() { releaseStepBlocks({mInput, mOutput}); }

void IdentityLayer::freeBackwardBuf() { releaseStepBlocks({mInDelta, mOutDelta}); }
