/*
 * Normalises each channel with the current batch's statistics, or with the moving ones when
 * mInference is set, then applies gamma and beta. A training computeY leaves the batch mean and
 * variance in mBatchMean and mBatchVar; computeD reads them back together with the kept input, so
 * it must follow the computeY of the same step. The gradients of gamma and beta are accumulated in
 * computeD, and updateWeight applies them later. bnForm gives both passes the same shape, eps and
 * fused activation. setInputShape has to run before initLayer, which sizes the tensors by the
 * channel count.
 */
#include "layers/basic/BatchNormLayer.h"

#include <cstdio>
#include <vector>

#include "base/Fatal.h"
#include "backend/ArrayOps.h"
#include "backend/DeviceRuntime.h"
#include "backend/BatchNormRoutines.h"
#include "backend/Reductions.h"
#include "layers/LayerDesc.h"
#include "layers/LayerHelpers.h"
#include "layers/WeightFile.h"
#include "layers/basic/ActiveLayer.h"
#include "layers/basic/ParamUpdate.h"
#include "memory/MemType.h"

namespace {
// Writes through a host mapping; the unmap has to follow the loop and takes the same array, count
// and host pointer.
void fillBlock(DataBlock* block, float value) {
    float* host = mapToHost(block->mData, block->mCount);
    for (int i = 0; i < block->mCount; ++i) host[i] = value;
    unmapFromHost(block->mData, block->mCount, host);
}
}  // namespace

VexFatherLayer* BatchNormLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    const float eps = desc.getFloatOr("eps", kDefaultEps);
    const float movingFactor = desc.getFloatOr("movingFactor", kDefaultMovingFactor);
    // Written as a negated comparison so that NaN, which fails every ordered comparison, is
    // refused as well; a test for eps < 0 would let it through. The range test of movingFactor is
    // negated for the same reason.
    if (!(eps >= 0.0f))
        fatalError("BN layer %d: eps %g must be at least 0\r\n", desc.mLayerId, static_cast<double>(eps));
    if (!(movingFactor >= 0.0f && movingFactor <= 1.0f))
        fatalError("BN layer %d: movingFactor %g must lie in 0 .. 1\r\n", desc.mLayerId,
                   static_cast<double>(movingFactor));
    // A missing epsInSqrt counts as 0 and puts eps on the deviation; any other value puts it under
    // the root. Unlike these optional keys, gamma and beta are read without a fallback value here.
    const BnEpsPlace place = desc.getIntOr("epsInSqrt", 0) != 0 ? BnEpsPlace::UnderRoot : BnEpsPlace::OnDeviation;
    return new BatchNormLayer(desc.getFloat("gamma"), desc.getFloat("beta"), updateParamsFromDesc(desc), eps, place,
                              movingFactor);
}

BatchNormLayer::BatchNormLayer(float gammaIn, float betaIn, const UpdateParams& params, float epsIn,
                               BnEpsPlace epsPlaceIn, float movingFactorIn)
    : mMovingFactor(movingFactorIn), mEps(epsIn), mEpsPlace(epsPlaceIn), gamma(gammaIn), beta(betaIn) {
    applyUpdateParams(this, params);
}

BatchNormLayer::~BatchNormLayer() = default;

void BatchNormLayer::setInputShape(int n, int c, int h, int w) { setShapes(n, c, h, w, c, h, w); }

int BatchNormLayer::inputChannelBlock(int offered) const { return offered; }

void BatchNormLayer::computeY(DataBlock* y, DataBlock* x) {
    int C = mInC, n = mInN, hw = mInH * mInW;
    // One block holds both statistics: with C = 3, mean covers floats 0 to 2 and var floats 3 to
    // 5.
    BlockOwner stats = newApiBlock(2 * C);
    BlockOwner scratch = newApiBlock(C * reduceBlocks(n * hw));
    float* mean = stats->mData;
    float* var = stats->mData + C;
    if (mInference) {
        // Inference form: the stored moving statistics, as the weight file holds them.
        copyFloats(mean, stats->mMemType, 0, mMovingMean->mBlock->mData, mMovingMean->mBlock->mMemType, 0, C);
        copyFloats(var, stats->mMemType, 0, mMovingVar->mBlock->mData, mMovingVar->mBlock->mMemType, 0, C);
    } else {
        bnBatchStats(mean, var, x->mData, scratch->mData, n, C, hw, x->mChannelBlock);
    }
    // The reduction scratch has done its work, so it goes back before the next temporaries are
    // taken.
    scratch.reset();

    BlockOwner g = newBlockLike(mGamma->mBlock);
    BlockOwner b = newBlockLike(mBeta->mBlock);
    bnCompYTrain(y->mData, x->mData, mean, var, g->mData, b->mData, bnForm(x->mChannelBlock));
    // The values were written in the input's layout, so the output must carry the same tag or its
    // reader would mix up the channels.
    y->mChannelBlock = x->mChannelBlock;
    // Has to come before stats is released, as mean and var point into that block. Skipped for
    // inference, which must leave the stored statistics alone.
    if (!mInference) keepBatchStats(mean, var, stats->mMemType);
    g.reset();
    b.reset();
    stats.reset();
}

// Built anew on each call, so it follows the current input shape. channelBlock is the layout of
// the input that the calling pass works on.
BnForm BatchNormLayer::bnForm(int channelBlock) const {
    BnForm form;
    form.mN = mInN;
    form.mC = mInC;
    form.mHw = mInH * mInW;
    form.mBlock = channelBlock;
    form.mEps = mEps;
    form.mEpsUnderRoot = mEpsPlace == BnEpsPlace::UnderRoot;
    form.mActive = mFusedActive;
    return form;
}

// Sets both sides of the fusion together: the code reaches the routines through bnForm, and the
// flag tells the activation layer that its function is already applied. A change between a
// computeY and its computeD would make the backward differentiate another function than the
// forward computed.
void BatchNormLayer::fuseActivation(ActiveLayer* act) {
    mFusedActive = static_cast<int>(act->mActiveType);
    act->mAppliedByProducer = true;
}

// The copies outlive the caller's temporary block, which is gone by the time computeD needs the
// statistics. memType describes where mean and var lie, which may differ from the memory of the
// layer's own tensors.
void BatchNormLayer::keepBatchStats(const float* mean, const float* var, int memType) {
    int C = mInC;
    copyFloats(mBatchMean->mBlock->mData, mBatchMean->mBlock->mMemType, 0, mean, memType, 0, C);
    copyFloats(mBatchVar->mBlock->mData, mBatchVar->mBlock->mMemType, 0, var, memType, 0, C);
    bnUpdateMovingStats(mMovingMean->mBlock->mData, mMovingVar->mBlock->mData, mean, var, C, mMovingFactor);
}

void BatchNormLayer::computeD(DataBlock* dX, DataBlock* dY) {
    int C = mInC;
    BlockOwner x = newBlockLike(mInput[mStep].mBlock);
    // With a fused activation dY is the delta of the activated output, which the backward forms again.
    BlockOwner meanBlock = newBlockLike(mBatchMean->mBlock);
    BlockOwner varBlock = newBlockLike(mBatchVar->mBlock);
    BlockOwner g = newBlockLike(mGamma->mBlock);
    BlockOwner b = newBlockLike(mBeta->mBlock);
    // Laid out like the statistics in computeY: C floats for gamma, then C for beta.
    BlockOwner grads = newApiBlock(2 * C);
    BlockOwner work = newApiBlock(3 * C);
    BlockOwner partial = newApiBlock(bnBackwardPartialFloats(mInN, C, mInH * mInW));
    float* dGamma = grads->mData;
    float* dBeta = grads->mData + C;
    bnBackward(dX->mData, dGamma, dBeta, dY->mData, x->mData, meanBlock->mData, varBlock->mData, g->mData,
               b->mData, work->mData, partial->mData, bnForm(x->mChannelBlock));
    // Divides the beta half alone; gamma's gradient stays a sum over the batch. With n = 4, a sum
    // of 8 becomes 2 for beta and stays 8 for gamma. visitParams reports the two kinds
    // accordingly, so the two places must change together.
    arrayScale(dBeta, C, 1.0f / static_cast<float>(mInN));
    accumulateGrad(mGammaGrad.get(), dGamma, grads->mMemType);
    accumulateGrad(mBetaGrad.get(), dBeta, grads->mMemType);
}

void BatchNormLayer::forward() { forwardDefault(); }

void BatchNormLayer::backward() { backwardDefault(); }

// Both arrays are updated with one learning rate, and the count moves on after the second, so one
// step counts once.
void BatchNormLayer::updateWeight() {
    float lr = layerLearnRate(this);
    updateParamArray(this, mGamma.get(), mGammaMomentum.get(), mGammaGrad.get(), lr);
    updateParamArray(this, mBeta.get(), mBetaMomentum.get(), mBetaGrad.get(), lr);
    ++mUpdateCount;
}

// The consumer holds its own reference to the output; the backward forms what it needs from the input.
void BatchNormLayer::freeForwardBuf() { releaseBlock(mOutput[mStep].mBlock); }

// The input is released here and not after the forward pass, because computeD still reads it.
void BatchNormLayer::freeBackwardBuf() { releaseStepBlocks({mInput, mInDelta, mOutDelta}); }

void BatchNormLayer::resetScaleShift() {
    fillBlock(mGamma->mBlock, gamma);
    fillBlock(mBeta->mBlock, beta);
}

void BatchNormLayer::initLayer() {
    allocStepTensors();
    const int shape[1] = {mInC};
    TensorOwner* slots[] = {&mGamma,     &mBeta,      &mGammaGrad,  &mBetaGrad,  &mGammaMomentum,
                        &mBetaMomentum, &mBatchMean, &mBatchVar, &mMovingMean, &mMovingVar};
    for (TensorOwner* slot : slots) {
        slot->reset(new Tensor(1, shape, mMainPool, mBackPool));
        // The gradient tensors get a shape but no memory here; the other eight blocks are
        // allocated. Two of those are filled by resetScaleShift and six are zeroed below, so no
        // allocated block keeps undefined contents.
        if (slot != &mGammaGrad && slot != &mBetaGrad) allocBlock((*slot)->mBlock);
    }
    resetScaleShift();
    zeroBlock(mGammaMomentum->mBlock);
    zeroBlock(mBetaMomentum->mBlock);
    zeroBlock(mMovingMean->mBlock);
    zeroBlock(mMovingVar->mBlock);
    zeroBlock(mBatchMean->mBlock);
    zeroBlock(mBatchVar->mBlock);
}

void BatchNormLayer::saveWeight(int iteration) {
    int C = mInC;
    // The record is four runs of C floats: gamma, beta, moving mean, moving variance. loadWeight
    // lists its blocks in this same order.
    std::vector<float> values(4 * static_cast<size_t>(C));
    copyFloats(values.data(), kMemTypeCpu, 0, mGamma->mBlock->mData, mGamma->mBlock->mMemType, 0, C);
    copyFloats(values.data(), kMemTypeCpu, C, mBeta->mBlock->mData, mBeta->mBlock->mMemType, 0, C);
    copyFloats(values.data(), kMemTypeCpu, 2 * C, mMovingMean->mBlock->mData, mMovingMean->mBlock->mMemType, 0, C);
    copyFloats(values.data(), kMemTypeCpu, 3 * C, mMovingVar->mBlock->mData, mMovingVar->mBlock->mMemType, 0, C);
    // The unbiased variance; with a single value per channel the factor would be infinite, so the variance
    // is stored as it is.
    float m = static_cast<float>(mInN * mInH * mInW);
    // For example n = 2 with 1 x 2 planes gives m = 4, so a variance of 3 is stored as 4. The
    // scaling is done on the host copy and leaves mMovingVar as it was.
    if (m != 1.0f) {
        for (int c = 0; c < C; ++c) values[3 * C + c] *= m / (m - 1.0f);
    }
    saveWeightValues(this, iteration, values.data(), 4LL * C);
}

void BatchNormLayer::loadWeight() {
    if (loadWeightRecord(this, {mGamma->mBlock, mBeta->mBlock, mMovingMean->mBlock, mMovingVar->mBlock})) return;
    resetScaleShift();
    printf("BN.%d re Init Weight\r\n", mLayerId);
}

std::vector<Tensor*> BatchNormLayer::runStateTensors() {
    return {mGammaMomentum.get(), mBetaMomentum.get(), mMovingMean.get(), mMovingVar.get()};
}

// The moving statistics are passed with a null gradient, so a visitor must check for null before
// using it.
void BatchNormLayer::visitParams(const ParamVisitor& visit) {
    visit(mGamma.get(), mGammaGrad.get(), GradientKind::kBatchSum);
    visit(mBeta.get(), mBetaGrad.get(), GradientKind::kBatchMean);
    visit(mMovingMean.get(), nullptr, GradientKind::kNone);
    visit(mMovingVar.get(), nullptr, GradientKind::kNone);
}
