#pragma once
// Fully connected layer without bias: Y (n x outputNum) = X (n x inputNum) * W^T, W row-major
// (outputNum x inputNum), the weight from input k to output o at o * inputNum + k. Inputs are flattened in
// the producer's NCHW order.
#include <vector>

#include "layers/VexFatherLayer.h"
#include "layers/basic/ParamUpdate.h"

struct LayerDesc;

class FCLayer : public VexFatherLayer {
public:
    FCLayer(int outputNum, const UpdateParams& params);
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);

    ~FCLayer() override;
    void computeD(DataBlock* dX, DataBlock* dY) override;  // dX = dY * W, overwritten
    void computeY(DataBlock* y, DataBlock* x) override;
    void forward() override;
    // dX as computeD, then G = dY^T * X / n (a batch mean) added into mWeightGrad.
    void backward() override;
    void updateWeight() override;
    std::vector<Tensor*> runStateTensors() override;  // the momentum
    void freeForwardBuf() override;   // the input stays for the weight gradient
    void freeBackwardBuf() override;
    void initLayer() override;
    void saveWeight(int iteration) override;
    void loadWeight() override;
    void visitParams(const ParamVisitor& visit) override;
    ParamFloats paramFloats() override;  // the weight, its momentum and its gradient
    void setInputShape(int n, int c, int h, int w) override;  // input (n, c*h*w, 1, 1), output (outputNum, 1, 1)

    int inputNum = 0;
    int outputNum = 0;
    TensorOwner mWeight;
    TensorOwner mWeightMomentum;
    TensorOwner mWeightGrad;  // empty between updates
};
