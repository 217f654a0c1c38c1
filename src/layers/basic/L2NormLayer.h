#pragma once
// Scales the channel vector at every position of every sample to a fixed length: y = scale * x / (|x| + 1e-5),
// |x| the L2 norm over the channels at that position. No trainable parameters; output NCHW like the input.
#include <vector>

#include "layers/VexFatherLayer.h"

struct LayerDesc;

class L2NormLayer : public VexFatherLayer {
public:
    explicit L2NormLayer(float scale);
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);

    ~L2NormLayer() override;
    // dx = scale * (dy - y * sum_c dy*y) / (norm + 1e-5), from the output (which already carries the scale).
    void computeD(DataBlock* dX, DataBlock* dY) override;
    void computeY(DataBlock* y, DataBlock* x) override;
    void forward() override;
    void backward() override;
    void freeForwardBuf() override;   // the input: the backward pass reads the output
    void freeBackwardBuf() override;  // the step's norms, output and both deltas
    void initLayer() override;
    void setInputShape(int n, int c, int h, int w) override;

    std::unique_ptr<Tensor[]> mNorms;  // per step (n, H, W): the norm at every position, kept for the backward pass
    float mScale = 0.2f;
};
