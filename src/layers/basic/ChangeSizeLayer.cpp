/*
 * Cuts a window out of each plane, or places each plane inside a larger zero border, depending on
 * the layer type. setInputShape fixes the output size and must run first; computeY and computeD
 * then use the same offsets with the two routines exchanged. There are no weights, so backward
 * passes the delta on and counts the step.
 */
#include "layers/basic/ChangeSizeLayer.h"

#include <climits>

#include "backend/ShapeRoutines.h"
#include "base/Fatal.h"
#include "layers/LayerDesc.h"

namespace {
constexpr int kExpandLayerType = 14;
}

ChangeSizeLayer::ChangeSizeLayer(int top, int bottom, int left, int right) : TC(top), BC(bottom), LC(left), RC(right) {}

VexFatherLayer* ChangeSizeLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    ChangeSizeLayer* layer =
        new ChangeSizeLayer(desc.getInt("TC"), desc.getInt("BC"), desc.getInt("LC"), desc.getInt("RC"));
    return layer;
}

// Reads mLayerType, which neither the constructor nor create sets here; it must be in place before
// setInputShape, or an expanding layer would be sized as a crop.
bool ChangeSizeLayer::expands() const { return mLayerType == kExpandLayerType; }

void ChangeSizeLayer::setInputShape(int n, int c, int h, int w) {
    const char* name = expands() ? "EXPAND" : "CROP";
    if (TC < 0 || BC < 0 || LC < 0 || RC < 0)
        fatalError("%s layer %d: the amounts TC %d, BC %d, LC %d, RC %d must not be negative\n", name, mLayerId, TC,
                   BC, LC, RC);
    // In 64 bits: amounts up to the int range must not wrap.
    const long long sign = expands() ? 1 : -1;
    // With h = 10, TC = 2 and BC = 1, a crop gives 7 rows and an expansion 13. The cast on TC
    // makes the whole sum 64-bit.
    const long long outH = h + sign * (static_cast<long long>(TC) + BC);
    const long long outW = w + sign * (static_cast<long long>(LC) + RC);
    // Both bounds are checked before the sizes are narrowed to int for setShapes.
    if (outH > INT_MAX || outW > INT_MAX)
        fatalError("%s layer %d: the output of %lld x %lld is too large for the pools\n", name, mLayerId, outH, outW);
    if (outH <= 0 || outW <= 0)
        fatalError("%s layer %d: TC %d, BC %d, LC %d, RC %d leave no rows or columns of the input (%d, %d, %d, %d)\n",
                   name, mLayerId, TC, BC, LC, RC, n, c, h, w);
    setShapes(n, c, h, w, c, static_cast<int>(outH), static_cast<int>(outW));
}

// The top and left amounts place the window; the bottom and right ones are already contained in
// the output size.
void ChangeSizeLayer::computeY(DataBlock* y, DataBlock* x) {
    const int planes = mInN * mInC;
    if (expands())
        padPlanes(y->mData, mOutH, mOutW, x->mData, mInH, mInW, TC, LC, planes);
    else
        cropPlanes(y->mData, mOutH, mOutW, x->mData, mInH, mInW, TC, LC, planes);
}

// The delta of a cropped input is 0 in the removed border, so it is padded; the delta of an
// expanded input is the inner window, so it is cropped.
void ChangeSizeLayer::computeD(DataBlock* dX, DataBlock* dY) {
    const int planes = mInN * mInC;
    if (expands())
        cropPlanes(dX->mData, mInH, mInW, dY->mData, mOutH, mOutW, TC, LC, planes);
    else
        padPlanes(dX->mData, mInH, mInW, dY->mData, mOutH, mOutW, TC, LC, planes);
}

void ChangeSizeLayer::forward() { forwardDefault(); }

void ChangeSizeLayer::backward() {
    backwardNoWeight();
    ++mUpdateCount;
}

void ChangeSizeLayer::freeForwardBuf() { releaseStepBlocks({mInput, mOutput}); }

void ChangeSizeLayer::freeBackwardBuf() { releaseStepBlocks({mInDelta, mOutDelta}); }

void ChangeSizeLayer::initLayer() { allocStepTensors(); }
