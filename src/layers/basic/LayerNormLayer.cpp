/*
 * Normalises each sample with its own mean and variance, then applies one gamma and one beta.
 * computeY leaves three things for the backward pass: the normalised values of the step, and a row
 * of means and a row of variances at offset mStep * N. backward first produces the input delta
 * from the input and those statistics, then derives both parameter gradients from the normalised
 * values. The gradients add up over backward calls until updateWeight applies them.
 */
#include "layers/basic/LayerNormLayer.h"

#include <cstdio>

#include "backend/NormRoutines.h"
#include "layers/LayerDesc.h"
#include "layers/LayerHelpers.h"
#include "layers/WeightFile.h"
#include "memory/MemType.h"

LayerNormLayer::LayerNormLayer(float initGamma, float initBeta, const UpdateParams& params)
    : mInitBeta(initBeta), mInitGamma(initGamma) {
    applyUpdateParams(this, params);
}

VexFatherLayer* LayerNormLayer::create(const LayerDesc& desc, const std::vector<VexFatherLayer*>&) {
    LayerNormLayer* layer =
        new LayerNormLayer(desc.getFloat("gamma"), desc.getFloat("beta"), updateParamsFromDesc(desc));
    return layer;
}

LayerNormLayer::~LayerNormLayer() = default;

void LayerNormLayer::setInputShape(int n, int c, int h, int w) { setShapes(n, c, h, w, c, h, w); }

// Brings the single number to the host whatever memory the tensor lives in, because the kernels
// take gamma and beta as plain floats.
float LayerNormLayer::paramValue(const Tensor* t) const {
    float value = 0.f;
    copyFloats(&value, kMemTypeCpu, 0, t->mBlock->mData, t->mBlock->mMemType, 0, 1);
    return value;
}

// A sample (1, 3) has mean 2 and variance 1, so it normalises to about (-1, 1); gamma 2 and beta
// 0.5 turn that into (-1.5, 2.5).
void LayerNormLayer::computeY(DataBlock* y, DataBlock* x) {
    const int N = mInN, M = mInC * mInH * mInW;
    // One block holds both statistics: means in the first N floats, variances in the next N.
    BlockOwner stats = newApiBlock(2 * N);
    BlockOwner scratch = newApiBlock(layerNormScratchSize(N, M));
    Tensor& normX = mNormX[mStep];
    allocBlock(normX.mBlock);
    BlockOwner xhat = newBlockLike(normX.mBlock);
    layerNormForward(y->mData, xhat->mData, stats->mData, stats->mData + N, x->mData, paramValue(mGamma.get()),
                     paramValue(mBeta.get()), N, M, scratch->mData);
    copyBlockData(normX.mBlock, xhat.get());
    // Each step writes its own row: with N = 8, step 2 fills elements 16 to 23, the range computeD
    // reads for that step.
    copyFloats(mSampleMean->mBlock->mData, mSampleMean->mBlock->mMemType, mStep * N, stats->mData, stats->mMemType,
               0, N);
    copyFloats(mSampleVar->mBlock->mData, mSampleVar->mBlock->mMemType, mStep * N, stats->mData, stats->mMemType, N,
               N);
    xhat.reset();
    scratch.reset();
    stats.reset();
}

void LayerNormLayer::computeD(DataBlock* dX, DataBlock* dY) {
    const int N = mInN, M = mInC * mInH * mInW;
    // The derivative is taken from the raw input, which is why freeForwardBuf releases only the
    // output.
    BlockOwner x = newBlockLike(mInput[mStep].mBlock);
    BlockOwner mean = newBlockRange(mSampleMean->mBlock, mStep * N, N);
    BlockOwner var = newBlockRange(mSampleVar->mBlock, mStep * N, N);
    BlockOwner scratch = newApiBlock(layerNormScratchSize(N, M));
    BlockOwner work = newApiBlock(3 * N);
    layerNormBackward(dX->mData, dY->mData, x->mData, mean->mData, var->mData, paramValue(mGamma.get()), N, M,
                      scratch->mData, work->mData);
    work.reset();
    scratch.reset();
    var.reset();
    mean.reset();
    x.reset();
}

void LayerNormLayer::forward() { forwardDefault(); }

void LayerNormLayer::backward() {
    // The input delta is handled first; the returned output delta then feeds the parameter
    // gradients.
    BlockOwner dY = backwardDefault();
    const int N = mInN, M = mInC * mInH * mInW;
    BlockOwner xhat = newBlockLike(mNormX[mStep].mBlock);
    BlockOwner scratch = newApiBlock(layerNormScratchSize(N, M));
    BlockOwner work = newApiBlock(2 * N);
    // The kernel returns both gradients as host floats, hence the CPU memory type passed to
    // accumulateGrad.
    float grads[2] = {0.f, 0.f};  // dgamma, dbeta
    layerNormParamGrads(&grads[0], &grads[1], dY->mData, xhat->mData, N, M, scratch->mData, work->mData);
    accumulateGrad(mGammaGrad.get(), &grads[0], kMemTypeCpu);
    accumulateGrad(mBetaGrad.get(), &grads[1], kMemTypeCpu);
    work.reset();
    scratch.reset();
    xhat.reset();
    dY.reset();
}

void LayerNormLayer::updateWeight() {
    // Read once, before the count below changes, so both parameters move at the same rate.
    float lr = layerLearnRate(this);
    updateParamArray(this, mBeta.get(), mBetaMomentum.get(), mBetaGrad.get(), lr);
    updateParamArray(this, mGamma.get(), mGammaMomentum.get(), mGammaGrad.get(), lr);
    ++mUpdateCount;
}

void LayerNormLayer::freeForwardBuf() { releaseBlock(mOutput[mStep].mBlock); }

void LayerNormLayer::freeBackwardBuf() { releaseStepBlocks({mInput, mNormX.get(), mInDelta, mOutDelta}); }

// Writes into existing memory, so both blocks must be allocated before this is called. initLayer
// uses it for the starting values and loadWeight when no record could be loaded.
void LayerNormLayer::resetScaleShift() {
    copyFloats(mGamma->mBlock->mData, mGamma->mBlock->mMemType, 0, &mInitGamma, kMemTypeCpu, 0, 1);
    copyFloats(mBeta->mBlock->mData, mBeta->mBlock->mMemType, 0, &mInitBeta, kMemTypeCpu, 0, 1);
}

void LayerNormLayer::initLayer() {
    allocStepTensors();
    const int stepShape[4] = {mInN, mInC, mInH, mInW};
    mNormX.reset(new Tensor[mMaxSeq]);
    for (int s = 0; s < mMaxSeq; ++s) mNormX[s].init(4, stepShape, mMainPool, mBackPool);
    // The statistics of all steps share one block that is allocated here once and stays;
    // freeBackwardBuf does not release it.
    const int statsShape[2] = {mMaxSeq, mInN};
    const int one[1] = {1};
    mSampleMean.reset();
    mSampleVar.reset();
    mSampleMean.reset(new Tensor(2, statsShape, mMainPool, mBackPool));
    mSampleVar.reset(new Tensor(2, statsShape, mMainPool, mBackPool));
    allocBlock(mSampleMean->mBlock);
    allocBlock(mSampleVar->mBlock);
    zeroBlock(mSampleMean->mBlock);
    zeroBlock(mSampleVar->mBlock);
    TensorOwner* params[] = {&mGamma, &mBeta, &mGammaMomentum, &mBetaMomentum, &mGammaGrad, &mBetaGrad};
    for (TensorOwner* slot : params) {
        slot->reset(new Tensor(1, one, mMainPool, mBackPool));
    }
    // The two gradient tensors are left out on purpose of this list: they hold no memory until a
    // backward pass accumulates into them.
    for (Tensor* t : {mGamma.get(), mBeta.get(), mGammaMomentum.get(), mBetaMomentum.get()}) allocBlock(t->mBlock);
    resetScaleShift();
    zeroBlock(mGammaMomentum->mBlock);
    zeroBlock(mBetaMomentum->mBlock);
}

// The record holds gamma before beta; loadWeight must list the blocks in the same order or the two
// values would be swapped.
void LayerNormLayer::saveWeight(int iteration) { saveWeightRecord(this, iteration, {mGamma->mBlock, mBeta->mBlock}); }

void LayerNormLayer::loadWeight() {
    if (loadWeightRecord(this, {mGamma->mBlock, mBeta->mBlock})) return;
    resetScaleShift();
    std::printf("LN.%d re Init Weight.\r\n", mLayerId);
}

std::vector<Tensor*> LayerNormLayer::runStateTensors() { return {mGammaMomentum.get(), mBetaMomentum.get()}; }

void LayerNormLayer::visitParams(const ParamVisitor& visit) {
    visit(mBeta.get(), mBetaGrad.get(), GradientKind::kBatchMean);
    visit(mGamma.get(), mGammaGrad.get(), GradientKind::kBatchMean);
}
