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

LayerNormLayer::~LayerNormLayer() {
    Tensor* tensors[] = {mSampleMean, mSampleVar, mGamma, mBeta, mGammaMomentum, mBetaMomentum, mGammaGrad, mBetaGrad};
    for (Tensor* t : tensors) delete t;
    delete[] mNormX;
}

void LayerNormLayer::setInputShape(int n, int c, int h, int w) { setShapes(n, c, h, w, c, h, w); }

float LayerNormLayer::paramValue(const Tensor* t) const {
    float value = 0.f;
    copyFloats(&value, kMemTypeCpu, 0, t->mBlock->mData, t->mBlock->mMemType, 0, 1);
    return value;
}

void LayerNormLayer::computeY(DataBlock* y, DataBlock* x) {
    const int N = mInN, M = mInC * mInH * mInW;
    DataBlock* stats = newApiBlock(2 * N);
    DataBlock* scratch = newApiBlock(layerNormScratchSize(N, M));
    Tensor& normX = mNormX[mStep];
    allocBlock(normX.mBlock);
    DataBlock* xhat = newBlockLike(normX.mBlock);
    layerNormForward(y->mData, xhat->mData, stats->mData, stats->mData + N, x->mData, paramValue(mGamma),
                     paramValue(mBeta), N, M, scratch->mData);
    copyBlockData(normX.mBlock, xhat);
    copyFloats(mSampleMean->mBlock->mData, mSampleMean->mBlock->mMemType, mStep * N, stats->mData, stats->mMemType,
               0, N);
    copyFloats(mSampleVar->mBlock->mData, mSampleVar->mBlock->mMemType, mStep * N, stats->mData, stats->mMemType, N,
               N);
    delete xhat;
    delete scratch;
    delete stats;
}

void LayerNormLayer::computeD(DataBlock* dX, DataBlock* dY) {
    const int N = mInN, M = mInC * mInH * mInW;
    DataBlock* x = newBlockLike(mInput[mStep].mBlock);
    DataBlock* mean = newBlockRange(mSampleMean->mBlock, mStep * N, N);
    DataBlock* var = newBlockRange(mSampleVar->mBlock, mStep * N, N);
    DataBlock* scratch = newApiBlock(layerNormScratchSize(N, M));
    DataBlock* work = newApiBlock(3 * N);
    layerNormBackward(dX->mData, dY->mData, x->mData, mean->mData, var->mData, paramValue(mGamma), N, M,
                      scratch->mData, work->mData);
    delete work;
    delete scratch;
    delete var;
    delete mean;
    delete x;
}

void LayerNormLayer::forward() { forwardDefault(); }

void LayerNormLayer::backward() {
    DataBlock* dY = backwardDefault();
    const int N = mInN, M = mInC * mInH * mInW;
    DataBlock* xhat = newBlockLike(mNormX[mStep].mBlock);
    DataBlock* scratch = newApiBlock(layerNormScratchSize(N, M));
    DataBlock* work = newApiBlock(2 * N);
    float grads[2] = {0.f, 0.f};  // dgamma, dbeta
    layerNormParamGrads(&grads[0], &grads[1], dY->mData, xhat->mData, N, M, scratch->mData, work->mData);
    accumulateGrad(mGammaGrad, &grads[0], kMemTypeCpu);
    accumulateGrad(mBetaGrad, &grads[1], kMemTypeCpu);
    delete work;
    delete scratch;
    delete xhat;
    delete dY;
}

void LayerNormLayer::updateWeight() {
    float lr = layerLearnRate(this);
    updateParamArray(this, mBeta, mBetaMomentum, mBetaGrad, lr);
    updateParamArray(this, mGamma, mGammaMomentum, mGammaGrad, lr);
    ++mUpdateCount;
}

void LayerNormLayer::freeForwardBuf() { releaseBlock(mOutput[mStep].mBlock); }

void LayerNormLayer::freeBackwardBuf() { releaseStepBlocks({mInput, mNormX, mInDelta, mOutDelta}); }

void LayerNormLayer::resetScaleShift() {
    copyFloats(mGamma->mBlock->mData, mGamma->mBlock->mMemType, 0, &mInitGamma, kMemTypeCpu, 0, 1);
    copyFloats(mBeta->mBlock->mData, mBeta->mBlock->mMemType, 0, &mInitBeta, kMemTypeCpu, 0, 1);
}

void LayerNormLayer::initLayer() {
    allocStepTensors();
    const int stepShape[4] = {mInN, mInC, mInH, mInW};
    delete[] mNormX;
    mNormX = new Tensor[mMaxSeq];
    for (int s = 0; s < mMaxSeq; ++s) mNormX[s].init(4, stepShape, mMainPool, mBackPool);
    const int statsShape[2] = {mMaxSeq, mInN};
    const int one[1] = {1};
    delete mSampleMean;
    delete mSampleVar;
    mSampleMean = new Tensor(2, statsShape, mMainPool, mBackPool);
    mSampleVar = new Tensor(2, statsShape, mMainPool, mBackPool);
    allocBlock(mSampleMean->mBlock);
    allocBlock(mSampleVar->mBlock);
    zeroBlock(mSampleMean->mBlock);
    zeroBlock(mSampleVar->mBlock);
    Tensor** params[] = {&mGamma, &mBeta, &mGammaMomentum, &mBetaMomentum, &mGammaGrad, &mBetaGrad};
    for (Tensor** slot : params) {
        delete *slot;
        *slot = new Tensor(1, one, mMainPool, mBackPool);
    }
    for (Tensor* t : {mGamma, mBeta, mGammaMomentum, mBetaMomentum}) allocBlock(t->mBlock);
    resetScaleShift();
    zeroBlock(mGammaMomentum->mBlock);
    zeroBlock(mBetaMomentum->mBlock);
}

void LayerNormLayer::saveWeight(int iteration) { saveWeightRecord(this, iteration, {mGamma->mBlock, mBeta->mBlock}); }

void LayerNormLayer::loadWeight() {
    if (loadWeightRecord(this, {mGamma->mBlock, mBeta->mBlock})) return;
    resetScaleShift();
    std::printf("LN.%d re Init Weight.\r\n", mLayerId);
}

void LayerNormLayer::visitParams(const ParamVisitor& visit) {
    visit(mBeta, mBetaGrad, GradientKind::kBatchMean);
    visit(mGamma, mGammaGrad, GradientKind::kBatchMean);
}
