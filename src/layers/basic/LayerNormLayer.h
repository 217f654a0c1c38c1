#pragma once
// Normalises each sample over all its C*H*W values to zero mean and unit variance, then applies one learned
// scale and one learned shift shared by the whole layer (two trainable numbers).
#include <vector>

#include "layers/VexFatherLayer.h"
#include "layers/basic/ParamUpdate.h"

struct LayerDesc;

class LayerNormLayer : public VexFatherLayer {
public:
    LayerNormLayer(float initGamma, float initBeta, const UpdateParams& params);
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);

    ~LayerNormLayer() override;
    void computeD(DataBlock* dX, DataBlock* dY) override;  // the exact derivative, with this step's statistics
    void computeY(DataBlock* y, DataBlock* x) override;    // x̂ = (x - mean) / sqrt(var + 1e-5), y = x̂ gamma + beta
    void forward() override;
    void backward() override;  // dgamma = (1/n) sum dY x̂, dbeta = (1/n) sum dY: batch means
    void updateWeight() override;
    std::vector<Tensor*> runStateTensors() override;  // both momenta
    void freeForwardBuf() override;   // the output; the input stays for the backward pass
    void freeBackwardBuf() override;  // the step's input, x̂ and both deltas
    void initLayer() override;
    void saveWeight(int iteration) override;  // one record of 2 floats: gamma, beta
    void loadWeight() override;               // no record: the initial values, "LN.%d re Init Weight.\r\n"
    void visitParams(const ParamVisitor& visit) override;  // beta, then gamma, as updateWeight
    void setInputShape(int n, int c, int h, int w) override;

    std::unique_ptr<Tensor[]> mNormX;        // x̂ of each step, (n, c, h, w)
    // Mean and population variance of each sample, one row of n per step: a step's backward uses the
    // statistics of its own forward when mMaxSeq > 1.
    TensorOwner mSampleMean;
    TensorOwner mSampleVar;
    TensorOwner mGamma;
    TensorOwner mBeta;
    TensorOwner mGammaMomentum;
    TensorOwner mBetaMomentum;
    TensorOwner mGammaGrad;    // empty between updates
    TensorOwner mBetaGrad;
    float mInitBeta = 0.f;
    float mInitGamma = 0.f;

private:
    float paramValue(const Tensor* t) const;
    void resetScaleShift();
};
