#pragma once
// Switches whole channels off at random during training: one keep/drop draw per channel and forward pass,
// the same for every sample and position. Kept channels are scaled by 1 / keepProb in the forward pass; the
// backward pass passes a kept channel's delta unscaled and gives a dropped one 0 (a choice of this layer, not
// the derivative).
#include <vector>

#include "layers/VexFatherLayer.h"

struct LayerDesc;

class DropoutLayer : public VexFatherLayer {
public:
    explicit DropoutLayer(float keepProbIn);
    // keepProb must lie in (0, 1]; another value ends the run naming the layer.
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);

    ~DropoutLayer() override;
    void computeD(DataBlock* dX, DataBlock* dY) override;  // dx = dy * mask[c], with this step's mask
    // Training: draws the mask, y = x * mask[c] / keepProb. Inference form: y = x, no draw.
    void computeY(DataBlock* y, DataBlock* x) override;
    void forward() override;
    void backward() override;
    void freeForwardBuf() override;
    void freeBackwardBuf() override;  // the step's mask and both deltas
    void initLayer() override;
    void setInputShape(int n, int c, int h, int w) override;
    std::vector<int*> runStateCounters() override;  // the update count and mPassCount, which seeds the draws

    // Draws this step's mask into its (allocated) block: the generator is seeded at every forward pass from
    // the run seed plus the number of passes drawn so far, so that passes within one second still differ.
    void drawMask();

    float keepProb = 0.9f;
    std::unique_ptr<Tensor[]> mDropMask;  // per step (C): 1 kept, 0 dropped
    int mPassCount = 0;           // forward passes drawn so far
};
