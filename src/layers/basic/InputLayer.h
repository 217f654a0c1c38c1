#pragma once
// The first layer of every network: no parameters, no computation. The training step writes one batch
// (batchNum x channels x height x width floats, NCHW) into the current step's output block; forward hands
// it to the consumers and drops its own reference.
#include <vector>

#include "layers/VexFatherLayer.h"

struct LayerDesc;

class InputLayer : public VexFatherLayer {
public:
    // "INPT": channels, height, width; the batch size is the network's batchNum.
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);

    void forward() override;      // pushOutput, then release the step's output block
    void initLayer() override;    // allocStepTensors only
    // setInputShape keeps the base behaviour (nothing): the configured shape stands.
};
