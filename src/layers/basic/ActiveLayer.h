#pragma once
// Element-wise activation without parameters. The backward pass takes the slope from the layer's own output,
// so the output (not the input) is kept between forward and backward.
#include <string>
#include <vector>

#include "layers/VexFatherLayer.h"

struct LayerDesc;

// "SIGMOD" 0, "RELU" 1, "LRELU" 2, "TANH" 3, compared without regard to case; any other text is RELU.
int activeTypeCode(const std::string& text);

class ActiveLayer : public VexFatherLayer {
public:
    ActiveLayer(int layerId, int maxSeq, const std::string& activeType);
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);

    void computeD(DataBlock* dX, DataBlock* dY) override;  // dX = f'(Y) * dY
    void computeY(DataBlock* y, DataBlock* x) override;
    void forward() override;
    void backward() override;
    void freeForwardBuf() override;   // the output stays for the backward pass
    void freeBackwardBuf() override;
    void initLayer() override;
    void setInputShape(int n, int c, int h, int w) override;

    int mActiveType = 1;
};
