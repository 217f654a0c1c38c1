#pragma once
// Runs one layer on its own: three small pools, and host vectors in and out of its step tensors.
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "layers/LayerDesc.h"
#include "layers/LayerFactory.h"
#include "memory/MemoryPool.h"
#include "support/GradCheck.h"

class VexFatherLayer;
struct DataBlock;
struct Tensor;

struct LayerRig {
    // Pool sizes in floats; memory types 1 ("CPU") or 0 ("GPU").
    explicit LayerRig(long long floats = 1 << 22, int apiType = 1, int mainType = 1, int backType = 1);
    ~LayerRig();

    // Gives the layer the rig's pools (before its initLayer).
    void attach(VexFatherLayer* layer);

    MemoryPool* mApiPool;
    MemoryPool* mMainPool;
    MemoryPool* mBackPool;
};

// A layer description as the reader gives it to the factory: the keyword of the type code with every default
// of its row, the ID, maxSeq, and the given values over the defaults.
LayerDesc layerDesc(int typeCode, int id, const std::map<std::string, float>& floats = {},
                    const std::map<std::string, int>& ints = {}, int maxSeq = 1);

// A layer made by the factory from desc, with a rig of its own, shaped (n, c, h, w) and initialised.
template <class Layer>
struct BuiltLayer {
    BuiltLayer(const LayerDesc& desc, int n, int c, int h, int w, int mainType = 1)
        : mRig(1 << 20, 1, mainType, mainType), mLayer(static_cast<Layer*>(createLayer(desc, {}))) {
        mRig.attach(mLayer);
        mLayer->setInputShape(n, c, h, w);
        mLayer->initLayer();
    }
    ~BuiltLayer() { delete mLayer; }
    BuiltLayer(const BuiltLayer&) = delete;
    BuiltLayer& operator=(const BuiltLayer&) = delete;
    LayerRig mRig;
    Layer* mLayer;
};

std::vector<float> readBlock(const DataBlock* block);
// Allocates the block when it has no memory, then copies values (values.size() must equal its count).
void writeBlock(DataBlock* block, const std::vector<float>& values);

// The current step's tensors of a layer.
void setLayerInput(VexFatherLayer* layer, const std::vector<float>& x);
std::vector<float> layerOutput(const VexFatherLayer* layer);
void setLayerOutDelta(VexFatherLayer* layer, const std::vector<float>& dy);
std::vector<float> layerInDelta(const VexFatherLayer* layer);

// forward, read the output, freeForwardBuf: what the training step does to one layer.
std::vector<float> runLayerForward(VexFatherLayer* layer, const std::vector<float>& x);
// backward from dy, read the input delta, freeBackwardBuf.
std::vector<float> runLayerBackward(VexFatherLayer* layer, const std::vector<float>& dy);
// Composite layers keep forward state in their inner layers until freeBackwardBuf (an inner FC input even adds
// onto what it holds); this forward starts from empty blocks as one of a training iteration does, even when no
// backward ran since the last forward.
std::vector<float> runFreshLayerForward(VexFatherLayer* layer, const std::vector<float>& x);

using LayerForwardFn = std::vector<float> (*)(VexFatherLayer* layer, const std::vector<float>& x);

// checkGradient of a parameter: every probe writes its values into value and runs forward(layer, x); the
// backward starts from an empty grad block, because backwards add onto the gradient they find.
int checkParamGradient(const char* label, std::vector<float> values, int outCount, const GradCheck& cfg,
                       VexFatherLayer* layer, const std::vector<float>& x, Tensor* value, Tensor* grad,
                       LayerForwardFn forward = runLayerForward);

// After a full step (forward, backward and both frees) nothing of step 0 may stay allocated: fails the test
// for each of input, output and both deltas of these layers that still holds memory.
void expectStepTensorsEmpty(std::initializer_list<const VexFatherLayer*> layers);
