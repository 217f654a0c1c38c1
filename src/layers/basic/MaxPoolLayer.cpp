/*
 * Takes the maximum of each window and records where it was found, or, as an unpooling, puts
 * values back at the places a partner layer recorded. The row and column maps tie the two
 * together: a pooling owns them and rewrites them in computeY, while an unpooling shares the
 * partner's blocks and only reads them. computeD follows the same maps, so it must come after the
 * computeY whose choices it needs. setInputShape checks the pairing that initLayer then takes for
 * granted.
 */
#include "layers/basic/MaxPoolLayer.h"

#include "base/Fatal.h"
#include "backend/PoolRoutines.h"
#include "layers/LayerDesc.h"
#include "layers/LayerHelpers.h"
#include "layers/basic/ParamUpdate.h"

VexFatherLayer* MaxPoolLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier) {
    const PoolMode mode = desc.getEnum<PoolMode>("poolMode");
    VexFatherLayer* partner = nullptr;
    // An unpooling names its partner by layer id, and only layers built before this one are
    // searched, so the pooling has to come first in the network.
    if (mode == PoolMode::MaxUnpool) {
        int saveLayerId = desc.getInt("saveLayerId");
        for (VexFatherLayer* layer : earlier) {
            if (layer != nullptr && layer->mLayerId == saveLayerId) {
                partner = layer;
                break;
            }
        }
        if (partner == nullptr) fatalError("Max encode layers is after decode layer\r\n");
        // The unpooling reads the partner's maps plain (see inputChannelBlock).
        if (auto* pool = dynamic_cast<MaxPoolLayer*>(partner)) pool->mUnpooled = true;
    }
    // Only a pooling description is asked for a stride; other modes pass 0.
    return new MaxPoolLayer(mode, partner, desc.getInt("kerSize"), desc.getInt("rtPad"), desc.getInt("rbPad"),
                            desc.getInt("clPad"), desc.getInt("crPad"),
                            mode == PoolMode::MaxPool ? desc.getInt("stride") : 0);
}

MaxPoolLayer::MaxPoolLayer(PoolMode mode, VexFatherLayer* saveLayer, int kerSizeIn, int rtPadIn, int rbPadIn,
                           int clPadIn, int crPadIn, int strideIn)
    : kerSize(kerSizeIn), rtPad(rtPadIn), rbPad(rbPadIn), clPad(clPadIn), crPad(crPadIn), mStride(strideIn),
      mMode(mode) {
    if (mMode == PoolMode::MaxUnpool) mSaveLayer = saveLayer;
}

MaxPoolLayer::~MaxPoolLayer() = default;

namespace {
// Output size of one axis of the overlapping pooling: every window starts inside the padded input and holds
// at least one input element (pads below K), as many windows as fit.
int stridedPoolOut(int layerId, int in, int K, int S, int lo, int hi) {
    // A pad of K or more would leave a window with nothing but padding: with K = 3 and a leading
    // pad of 3, the first window ends before the first input element.
    if (lo < 0 || lo >= K || hi < 0 || hi >= K)
        fatalError("MAXPOOL layer %d: pads %d %d must lie in 0 .. kerSize - 1 (kerSize %d)\r\n", layerId, lo, hi, K);
    long long span = static_cast<long long>(in) + lo + hi - K;
    // Tested before the division, which truncates toward zero: a span of -1 with stride 2 would
    // give 0 + 1 and report a window that does not fit.
    if (in < 1 || span < 0)
        fatalError("MAXPOOL layer %d: input %d with pads %d %d is smaller than kerSize %d\r\n", layerId, in, lo, hi, K);
    // Input 7, K 3, stride 2 and pads 1 and 1 give span 6 and 4 outputs. Input 8 gives span 7 and
    // also 4, leaving the last padded element outside every window.
    return static_cast<int>(span / S + 1);
}
}  // namespace

void MaxPoolLayer::setInputShape(int n, int c, int h, int w) {
    setShapes(n, c, h, w, c, h, w);  // the pooled height and width follow
    if (mStride < 0) fatalError("MAXPOOL layer %d: stride %d is not usable\r\n", mLayerId, mStride);
    if (strided()) {
        mOutH = stridedPoolOut(mLayerId, h, kerSize, mStride, rtPad, rbPad);
        mOutW = stridedPoolOut(mLayerId, w, kerSize, mStride, clPad, crPad);
        return;
    }
    poolOutputShape(mMode, mLayerId, kerSize, rtPad, rbPad, clPad, crPad, h, w, &mOutH, &mOutW);
    if (mMode != PoolMode::MaxUnpool) return;
    // The maps index the partner's input plane and are read at this layer's input positions.
    const MaxPoolLayer* partner = dynamic_cast<const MaxPoolLayer*>(mSaveLayer);
    // The cast gives null for a missing partner or another layer type, so this one test covers
    // those as well as a partner that is itself an unpooling. The unchecked cast in initLayer
    // relies on it, so shapes must be set before initialisation.
    if (partner == nullptr || partner->mMode != PoolMode::MaxPool)
        fatalError("MAXUS layer %d: layer %d is not a MAXPOOL layer\r\n", mLayerId,
                   mSaveLayer != nullptr ? mSaveLayer->mLayerId : -1);
    if (partner->strided())
        fatalError("MAXUS layer %d: MAXPOOL layer %d has stride %d, unpooling needs windows side by side\r\n",
                   mLayerId, partner->mLayerId, partner->mStride);
    // The unpooling must run the pooling's shapes backwards: a partner taking 8 x 16 x 28 x 28 to
    // 14 x 14 requires input 8 x 16 x 14 x 14 and output 28 x 28 here. Any other size would make
    // the maps point at the wrong elements.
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
        // One row index and one column index per pooled output.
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
    // The partner must already be initialised, since its map blocks are shared rather than copied.
    // What its computeY records is then what this layer reads.
    shareBlock(mMaxRowIdx->mBlock, partner->mMaxRowIdx->mBlock);
    shareBlock(mMaxColIdx->mBlock, partner->mMaxColIdx->mBlock);
}

int MaxPoolLayer::inputChannelBlock(int offered) const {
    // A result of 1 asks for plain NCHW. Channel blocks are accepted only by a pooling without a
    // stride whose maps no unpooling reads.
    return mMode == PoolMode::MaxPool && !strided() && !mUnpooled ? offered : 1;
}

void MaxPoolLayer::computeY(DataBlock* y, DataBlock* x) {
    // Every MAXPOOL output is written; an unpooling only puts values where the maps point.
    if (mMode == PoolMode::MaxUnpool) zeroBlock(y);
    BlockOwner rows = newBlockLike(mMaxRowIdx->mBlock);
    BlockOwner cols = newBlockLike(mMaxColIdx->mBlock);
    float* rowData = rows->mData;
    float* colData = cols->mData;
    if (strided()) {
        // Only the leading pads are passed, as they fix where the first window starts; the
        // trailing pads are already accounted for in mOutH and mOutW.
        maxPoolStridedCompY(y->mData, x->mData, rowData, colData, mInN, mOutC, mInH, mInW, mOutH, mOutW, kerSize,
                            mStride, rtPad, clPad);
    } else {
        const PoolWindow window{kerSize, poolKernelMode(mMode), rtPad, rbPad, clPad, crPad};
        maxPoolCompY(y->mData, x->mData, rowData, colData, mInN, mOutC, mOutH, mOutW, window, x->mChannelBlock);
        // The kernel keeps the layout of its input, so the output block has to carry the same
        // channel block for its readers.
        y->mChannelBlock = x->mChannelBlock;
    }
    // An unpooling skips this, because the maps belong to its partner and were only read.
    if (mMode == PoolMode::MaxPool) {
        // Working copies that are not views carry the new choices back into the maps.
        DataBlock* r = mMaxRowIdx->mBlock;
        DataBlock* c = mMaxColIdx->mBlock;
        copyFloats(r->mData, r->mMemType, 0, rowData, rows->mMemType, 0, r->mCount);
        copyFloats(c->mData, c->mMemType, 0, colData, cols->mMemType, 0, c->mCount);
    }
}

void MaxPoolLayer::computeD(DataBlock* dX, DataBlock* dY) {
    const PoolWindow window{kerSize, poolKernelMode(mMode), rtPad, rbPad, clPad, crPad};
    // Deltas land only where the maps point, so the remaining positions need a 0 beforehand. The
    // clearing is skipped only when the kernel reports that it fills the whole delta itself.
    if (strided() || !maxPoolBackwardFillsDelta(mInH, mInW, window)) zeroBlock(dX);
    BlockOwner rows = newBlockLike(mMaxRowIdx->mBlock);
    BlockOwner cols = newBlockLike(mMaxColIdx->mBlock);
    if (strided()) {
        maxPoolStridedCompD(dX->mData, dY->mData, rows->mData, cols->mData, mInN, mInC, mInH, mInW, mOutH, mOutW,
                            kerSize, mStride, rtPad, clPad);
    } else {
        // The layout is taken from dX, so the caller must have set its channel block before this
        // call.
        maxPoolCompD(dX->mData, dY->mData, rows->mData, cols->mData, mInN, mInC, mInH, mInW, window,
                     dX->mChannelBlock);
    }
}

void MaxPoolLayer::forward() { forwardDefault(); }

void MaxPoolLayer::backward() {
    backwardNoWeight();
    ++mUpdateCount;
}

void MaxPoolLayer::freeForwardBuf() {
    // The backward pass works from the maps and the deltas, so neither tensor is needed after the
    // forward pass.
    releaseStepBlocks({mInput, mOutput});
}

void MaxPoolLayer::freeBackwardBuf() {
    // The maps are not released here: they are allocated once in initLayer and reused by later
    // passes.
    releaseStepBlocks({mInDelta, mOutDelta});
}
