#pragma once
// Element-wise activation without parameters. The backward pass takes the slope from the layer's own output,
// so the output (not the input) is kept between forward and backward.
#include <cstdint>
#include <vector>

#include "layers/VexFatherLayer.h"

struct LayerDesc;

// The activation function ("activeType": "SIGMOD", "RELU", "LRELU", "TANH"); the values are the element
// bodies' codes.
enum class ActiveType : int32_t { Sigmoid = 0, Relu = 1, LeakyRelu = 2, Tanh = 3 };

class ActiveLayer : public VexFatherLayer {
public:
    explicit ActiveLayer(ActiveType activeType);
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);

    void computeD(DataBlock* dX, DataBlock* dY) override;  // dX = f'(Y) * dY
    int inputChannelBlock(int offered) const override;  // any: value by value, the output keeps it
    void computeY(DataBlock* y, DataBlock* x) override;
    void forward() override;
    void backward() override;
    void freeForwardBuf() override;   // the output stays for the backward pass
    void freeBackwardBuf() override;
    void initLayer() override;
    void setInputShape(int n, int c, int h, int w) override;

    ActiveType mActiveType = ActiveType::Relu;
    // Set by a producer that applies the activation in its own passes (BatchNormLayer::fuseActivation):
    // forward and backward then hand the data and the delta on unchanged.
    bool mAppliedByProducer = false;
};
