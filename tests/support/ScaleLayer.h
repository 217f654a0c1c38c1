#pragma once
// Test-only layer: Y = s * X, dX = s * dY, through the base class's default passes and links. Its frees are
// those of a layer without parameters: freeForwardBuf the input, freeBackwardBuf output and both deltas.
#include <vector>

#include "layers/VexFatherLayer.h"

class ScaleLayer : public VexFatherLayer {
public:
    // producers: the IDs its inputLayers would name (empty for a layer linked by hand).
    ScaleLayer(int id, std::vector<int> producers, float scale, int maxSeq = 1);
    void computeY(DataBlock* y, DataBlock* x) override;
    void computeD(DataBlock* dX, DataBlock* dY) override;
    void forward() override;
    void backward() override;
    void freeForwardBuf() override;
    void freeBackwardBuf() override;
    void initLayer() override;
    void setInputShape(int n, int c, int h, int w) override;  // output shape = input shape

private:
    void scale(DataBlock* out, DataBlock* in) const;
    float mScale;
};
