#pragma once
// The base of the group layers ("CBA", "FBA"): a network layer whose work is done by a private chain of
// inner layers. Every slot hands over to the chain; the group itself has no parameters and writes no
// weight records.
#include "layers/VexFatherLayer.h"
#include "layers/composite/LayerChain.h"

class ChainGroupLayer : public VexFatherLayer {
public:
    ~ChainGroupLayer() override;  // the chain deletes the inner layers
    void forward() override;
    void backward() override;
    void updateWeight() override;
    void freeForwardBuf() override;
    void freeBackwardBuf() override;
    void initLayer() override;
    void saveWeight(int iteration) override;
    void loadWeight() override;
    void setInputShape(int n, int c, int h, int w) override;  // the last inner layer decides the output shape

    LayerChain mChain;  // owns the inner layers
};
