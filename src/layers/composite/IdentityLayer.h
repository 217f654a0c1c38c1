#pragma once
// An inner node that passes its input on unchanged: with several deliveries its input, and so its output, is
// their sum. Groups use it to form a residual sum in a block of its own, so no inner layer's output is
// changed behind it. Not a keyword of the configuration; no parameters, no identifier of its own.
#include "layers/VexFatherLayer.h"

class IdentityLayer : public VexFatherLayer {
public:
    void forward() override;          // the output shares the input block
    void backward() override;         // the input delta shares the output delta block
    void freeForwardBuf() override;   // input and output: the backward needs neither
    void freeBackwardBuf() override;
    void initLayer() override;
    void setInputShape(int n, int c, int h, int w) override;
};
