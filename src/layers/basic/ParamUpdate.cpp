/*
 * Holds the steps between a backward pass and new weights: gradients gather in a block through
 * accumulateGrad, and updateParamArray clips them, applies the momentum step and empties the
 * block. That emptying marks the start of the next accumulation.
 */
#include "layers/basic/ParamUpdate.h"

#include <cstdlib>

#include "backend/Reductions.h"
#include "backend/SgdMomentum.h"
#include "base/Fatal.h"
#include "layers/LayerDesc.h"
#include "layers/LayerHelpers.h"
#include "layers/VexFatherLayer.h"
#include "memory/MemoryPool.h"
#include "memory/Tensor.h"

// Each field is overwritten, so the defaults in UpdateParams, such as 0.9 for mAlpha, do not
// outlast this call.
UpdateParams updateParamsFromDesc(const LayerDesc& desc) {
    UpdateParams params;
    params.mLambda = desc.getFloat("lambda");
    params.mAlpha = desc.getFloat("alpha");
    params.mLearnRate = desc.getFloat("learnRate");
    params.mLrDecay = desc.getFloat("lrDecay");
    params.mLrStep = desc.getInt("lrStep");
    return params;
}

void applyUpdateParams(VexFatherLayer* layer, const UpdateParams& params) {
    layer->mLambda = params.mLambda;
    layer->mAlpha = params.mAlpha;
    layer->mLearnRate = params.mLearnRate;
    layer->mLrDecay = params.mLrDecay;
    layer->mLrStep = params.mLrStep;
}

float layerLearnRate(const VexFatherLayer* layer) {
    return stepDecayedRate(layer->mLearnRate, layer->mLrDecay, layer->mLrStep, layer->mUpdateCount);
}

void updateParamArray(const VexFatherLayer* layer, Tensor* weight, Tensor* momentum, Tensor* grad, float lr) {
    DataBlock* g = grad->mBlock;
    if (g->mData == nullptr) {
        allocBlock(g);
        zeroBlock(g);
    }
    int count = weight->mBlock->mCount;
    BlockOwner w = layer->newBlockLike(weight->mBlock);
    BlockOwner v = layer->newBlockLike(momentum->mBlock);
    BlockOwner gw = layer->newBlockLike(g);
    // Clipping must precede the momentum step, or an oversized gradient would enter the momentum
    // and act on later updates too. It changes only the working copy.
    clipGradNormPooled(gw->mData, count, layer->mClipLimit, layer->mApiPool);
    sgdMomentumStep(w->mData, v->mData, gw->mData, layer->mLambda, layer->mAlpha, lr, count);
    copyBlockData(weight->mBlock, w.get());
    copyBlockData(momentum->mBlock, v.get());
    w.reset();
    v.reset();
    gw.reset();
    // Without this release the next accumulateGrad would add onto a gradient already used.
    releaseBlock(g);
}

void clipGradNormPooled(float* G, int n, float limit, MemoryPool* pool) {
    if (G == nullptr || n <= 0) return;
    int blocks = reduceBlocks(n);
    // Both pieces are needed for the pooled path. If only one allocation succeeds, the fallback
    // runs and that piece is still returned below.
    float* scratch = pool != nullptr ? poolAlloc(pool, blocks) : nullptr;
    float* result = pool != nullptr ? poolAlloc(pool, 1) : nullptr;
    if (scratch != nullptr && result != nullptr)
        clipGradNorm(G, n, limit, scratch, result);
    else
        clipGradNormOwnScratch(G, n, limit);  // a full pool: the backend's scratch, which kernels reach
    if (scratch != nullptr) poolRelease(pool, scratch);
    if (result != nullptr) poolRelease(pool, result);
}

void accumulateGrad(Tensor* grad, const float* g, int gType) {
    DataBlock* block = grad->mBlock;
    // The length comes from the gradient block, so g must hold at least mCount floats.
    if (block->mData != nullptr) {
        blockAdd(block, 0, g, 0, block->mCount, gType);
        return;
    }
    allocBlock(block);
    copyFloats(block->mData, block->mMemType, 0, g, gType, 0, block->mCount);
}
