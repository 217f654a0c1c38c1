#include "layers/basic/MaxPoolLayer.h"

#include "base/Fatal.h"
#include "backend/PoolRoutines.h"
#include "layers/LayerDesc.h"
#include "layers/LayerHelpers.h"
#include "layers/basic/ParamUpdate.h"

VexFatherLayer* MaxPoolLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier) {
    const PoolMode mode = desc.getEnum<PoolMode>("poolMode");
    VexFatherLayer* partner = nullptr;
    if (mode == PoolMode::MaxUnpool) {
        int saveLayerId = desc.getInt("saveLayerId");
        for (VexFatherLayer* layer : earlier) {
            if (layer != nullptr && layer->mLayerId == saveLayerId) {
                partner = layer;
                break;
            }
        }
        if (partner == nullptr) fatalError("Max encode layers is after decode layer\r\n");
    }
    return new MaxPoolLayer(mode, partner, desc.getInt("kerSize"), desc.getInt("rtPad"), desc.getInt("rbPad"),
                            desc.getInt("clPad"), desc.getInt("crPad"));
}

MaxPoolLayer::MaxPoolLayer(PoolMode mode, VexFatherLayer* saveLayer, int kerSizeIn, int rtPadIn, int rbPadIn,
                           int clPadIn, int crPadIn)
    : kerSize(kerSizeIn), rtPad(rtPadIn), rbPad(rbPadIn), clPad(clPadIn), crPad(crPadIn), mMode(mode) {
    if (mMode == PoolMode::MaxUnpool) mSaveLayer = saveLayer;
}

MaxPoolLayer::~MaxPoolLayer() = default;

void MaxPoolLayer::setInputShape(int n, int c, int h, int w) {
    setShapes(n, c, h, w, c, h, w);  // the pooled height and width follow
    poolOutputShape(mMode, mLayerId, kerSize, rtPad, rbPad, clPad, crPad, h, w, &mOutH, &mOutW);
    if (mMode != PoolMode::MaxUnpool) return;
    // The maps index the partner's input plane and are read at this layer's input positions.
    const MaxPoolLayer* partner = dynamic_cast<const MaxPoolLayer*>(mSaveLayer);
    if (partner == nullptr || partner->mMode != PoolMode::MaxPool)
        fatalError("MAXUS layer %d: layer %d is not a MAXPOOL layer\r\n", mLayerId,
                   mSaveLayer != nullptr ? mSaveLayer->mLayerId : -1);
    if (n != partner->mInN || c != partner->mOutC || h != partner->mOutH || w != partner->mOutW ||
        mOutH != partner->mInH || mOutW != partner->mInW)
        fatalError("MAXUS layer %d: %d x %d x %d x %d -> %d x %d does not mirror MAXPOOL layer %d (%d x %d x %d x %d "
                   "-> %d x %d)\r\n",
                   mLayerId, n, c, h, w, mOutH, mOutW, partner->mLayerId, partner->mInN, partner->mInC,
                   partner->mInH, partner->mInW, partner->mOutH, partner->mOutW);
}

void MaxPoolLayer::initLayer() {
    allocStepTensors();
    mMaxRowIdx.reset();
    mMaxColIdx.reset();
    if (mMode == PoolMode::MaxPool) {
        const int shape[4] = {mInN, mOutC, mOutH, mOutW};
        mMaxRowIdx.reset(new Tensor(4, shape, mMainPool, mBackPool));
        mMaxColIdx.reset(new Tensor(4, shape, mMainPool, mBackPool));
        allocBlock(mMaxRowIdx->mBlock);
        allocBlock(mMaxColIdx->mBlock);
        zeroBlock(mMaxRowIdx->mBlock);
        zeroBlock(mMaxColIdx->mBlock);
        return;
    }
    const MaxPoolLayer* partner = static_cast<const MaxPoolLayer*>(mSaveLayer);
    const int shape[4] = {mInN, mInC, mInH, mInW};
    mMaxRowIdx.reset(new Tensor(4, shape, mMainPool, mBackPool));
    mMaxColIdx.reset(new Tensor(4, shape, mMainPool, mBackPool));
    shareBlock(mMaxRowIdx->mBlock, partner->mMaxRowIdx->mBlock);
    shareBlock(mMaxColIdx->mBlock, partner->mMaxColIdx->mBlock);
}

void MaxPoolLayer::computeY(DataBlock* y, DataBlock* x) {
    zeroBlock(y);
    BlockOwner rows = newBlockLike(mMaxRowIdx->mBlock);
    BlockOwner cols = newBlockLike(mMaxColIdx->mBlock);
    float* rowData = rows->mData;
    float* colData = cols->mData;
    const PoolWindow window{kerSize, poolKernelMode(mMode), rtPad, rbPad, clPad, crPad};
    maxPoolCompY(y->mData, x->mData, rowData, colData, mInN, mOutC, mOutH, mOutW, window);
    if (mMode == PoolMode::MaxPool) {
        // Working copies that are not views carry the new choices back into the maps.
        DataBlock* r = mMaxRowIdx->mBlock;
        DataBlock* c = mMaxColIdx->mBlock;
        copyFloats(r->mData, r->mMemType, 0, rowData, rows->mMemType, 0, r->mCount);
        copyFloats(c->mData, c->mMemType, 0, colData, cols->mMemType, 0, c->mCount);
    }
    rows.reset();
    cols.reset();
}

void MaxPoolLayer::computeD(DataBlock* dX, DataBlock* dY) {
    zeroBlock(dX);
    BlockOwner rows = newBlockLike(mMaxRowIdx->mBlock);
    BlockOwner cols = newBlockLike(mMaxColIdx->mBlock);
    const PoolWindow window{kerSize, poolKernelMode(mMode), rtPad, rbPad, clPad, crPad};
    maxPoolCompD(dX->mData, dY->mData, rows->mData, cols->mData, mInN, mInC, mInH, mInW, window);
    rows.reset();
    cols.reset();
}

void MaxPoolLayer::forward() { forwardDefault(); }

void MaxPoolLayer::backward() {
    backwardNoWeight();
    ++mUpdateCount;
}

void MaxPoolLayer::freeForwardBuf() {
    releaseStepBlocks({mInput, mOutput});
}

void MaxPoolLayer::freeBackwardBuf() {
    releaseStepBlocks({mInDelta, mOutDelta});
}
