#pragma once
// One learned value per channel, added to an NCHW tensor.
#include <vector>

#include "layers/VexFatherLayer.h"
#include "layers/basic/ParamUpdate.h"

struct LayerDesc;

class BiasLayer : public VexFatherLayer {
public:
    explicit BiasLayer(const UpdateParams& params);
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);

    ~BiasLayer() override;
    void computeD(DataBlock* dX, DataBlock* dY) override;  // dX is a copy of dY
    void computeY(DataBlock* y, DataBlock* x) override;
    void forward() override;
    void backward() override;  // db[c] = (1/n) * sum of dY over the n*H*W values of channel c: a batch mean
    void updateWeight() override;
    std::vector<Tensor*> runStateTensors() override;  // the momentum
    void freeForwardBuf() override;  // the gradient needs neither input nor output
    void freeBackwardBuf() override;
    void initLayer() override;       // bias and momentum start at 0
    void saveWeight(int iteration) override;
    void loadWeight() override;      // no record: the bias goes back to 0
    void visitParams(const ParamVisitor& visit) override;
    void setInputShape(int n, int c, int h, int w) override;

    TensorOwner mBias;
    TensorOwner mBiasMomentum;
    TensorOwner mBiasGrad;  // empty between updates
};
