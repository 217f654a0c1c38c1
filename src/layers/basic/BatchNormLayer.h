#pragma once
// Batch normalisation of every channel of an NCHW tensor over the batch and the spatial positions (in training the
// statistics of the current batch), then a learned per-channel scale gamma and shift beta. Moving averages
// of the statistics are kept for the weight file and for the inference form.
#include <vector>

#include "backend/BatchNormRoutines.h"
#include "layers/VexFatherLayer.h"
#include "layers/basic/ParamUpdate.h"

class ActiveLayer;
struct LayerDesc;

// Where eps goes, the configuration's `epsInSqrt`.
enum class BnEpsPlace {
    OnDeviation = 0,  // x̂ = (x - mean) / (sqrt(var) + eps): the layer's own form
    UnderRoot = 1,    // x̂ = (x - mean) / sqrt(var + eps): the common published form, and the one the
                      // backward differentiates exactly
};

class BatchNormLayer : public VexFatherLayer {
public:
    static constexpr float kDefaultEps = 1e-5f;
    static constexpr float kDefaultMovingFactor = 0.1f;

    // eps, epsInSqrt and movingFactor fall back to the defaults above (a group's inner layers).
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);
    BatchNormLayer(float gammaIn, float betaIn, const UpdateParams& params, float epsIn = kDefaultEps,
                   BnEpsPlace epsPlaceIn = BnEpsPlace::OnDeviation, float movingFactorIn = kDefaultMovingFactor);
    ~BatchNormLayer() override;

    // The input delta and, from the same read of dY and the input, the gradients of gamma and beta, added to
    // theirs: dgamma = sum of dY * x̂ (not divided), dbeta = sum of dY / n (batch size). x̂ is formed again
    // from the input and the batch statistics, as computeY formed it.
    void computeD(DataBlock* dX, DataBlock* dY) override;
    // x̂ = (x - mean) / (sqrt(var) + eps): eps on the deviation here (unless mEpsPlace puts it under the root),
    // on the variance in computeD. Training
    // takes the batch's statistics and moves the averages; the inference form (mInference) takes the moving
    // statistics and changes no state.
    int inputChannelBlock(int offered) const override;  // any: the output keeps the input's layout
    void computeY(DataBlock* y, DataBlock* x) override;
    void forward() override;
    void backward() override;
    // The activation layer that alone consumes this layer's output is applied here, in the same passes:
    // the output is then the activated one (kept until the backward pass, which reads it with its delta),
    // and the activation layer only passes data and deltas on. Same values as the two layers apart.
    void fuseActivation(ActiveLayer* act);
    void updateWeight() override;
    // Both momenta, and the moving statistics as they are (the record stores a rescaled variance).
    std::vector<Tensor*> runStateTensors() override;
    void freeForwardBuf() override;   // the output
    void freeBackwardBuf() override;  // the step's input, input delta and output delta
    void initLayer() override;
    // gamma, beta, moving mean, moving variance * m / (m - 1) (m = n*H*W; stored unchanged when m is 1).
    void saveWeight(int iteration) override;
    void loadWeight() override;  // no record: gamma and beta reset, "BN.%d re Init Weight\r\n"
    void visitParams(const ParamVisitor& visit) override;  // gamma, beta, moving mean, moving variance
    void setInputShape(int n, int c, int h, int w) override;

    TensorOwner mGamma;
    TensorOwner mBeta;
    TensorOwner mGammaGrad;      // empty between updates
    TensorOwner mBetaGrad;
    TensorOwner mGammaMomentum;
    TensorOwner mBetaMomentum;
    TensorOwner mBatchMean;
    TensorOwner mBatchVar;       // population variance of the last forward batch
    TensorOwner mMovingMean;
    TensorOwner mMovingVar;
    float mMovingFactor = kDefaultMovingFactor;  // weight of the old value
    float mEps = kDefaultEps;
    BnEpsPlace mEpsPlace = BnEpsPlace::OnDeviation;
    int mFusedActive = -1;  // the fused activation's code (ActiveType), -1 none
    float gamma = 1.0f;
    float beta = 0.0f;

private:
    BnForm bnForm(int channelBlock) const;  // this layer's shape, eps and fused activation for the routines
    // The batch's statistics into mBatchMean / mBatchVar, and the moving averages moved towards them.
    void keepBatchStats(const float* mean, const float* var, int memType);
    void resetScaleShift();
};
