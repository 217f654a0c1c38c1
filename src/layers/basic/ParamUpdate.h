#pragma once
// The parameter update shared by the weighted layers: a step-decayed learning rate, then per parameter
// array an L2 clip of the gradient and one momentum step, then the gradient block is emptied.
class VexFatherLayer;
struct DataBlock;
struct LayerDesc;
struct MemoryPool;
struct Tensor;

// The update values of a weighted layer: "lambda", "alpha", "learnRate" and the network's "lrDecay", "lrStep".
struct UpdateParams {
    float mLambda = 0.f;
    float mAlpha = 0.9f;
    float mLearnRate = 0.f;
    float mLrDecay = 0.f;
    int mLrStep = 0;
};
UpdateParams updateParamsFromDesc(const LayerDesc& desc);
void applyUpdateParams(VexFatherLayer* layer, const UpdateParams& params);

// The learning rate of the layer's next update (decayed every mLrStep updates when mLrStep > 0).
float layerLearnRate(const VexFatherLayer* layer);

// Clips grad to the layer's mClipLimit and applies the momentum step to weight and momentum through working
// copies in the API pool's memory type, copied back afterwards; then releases the gradient's block. A
// gradient without data (no backward since the last update) counts as zero.
void updateParamArray(const VexFatherLayer* layer, Tensor* weight, Tensor* momentum, Tensor* grad, float lr);

// The L2 clip of n floats of G to limit, its scratch and one-float result from pool; a pool without room
// (or none) falls back to the host heap rather than reducing into a null pointer.
void clipGradNormPooled(float* G, int n, float limit, MemoryPool* pool);

// Adds count floats of g (memory type gType) into the gradient tensor; an empty gradient block is allocated
// and takes a copy.
void accumulateGrad(Tensor* grad, const float* g, int gType);
