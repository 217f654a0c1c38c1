#pragma once
// Runs one layer on its own: three small pools, and host vectors in and out of its step tensors.
#include <vector>

#include "memory/MemoryPool.h"

class VexFatherLayer;
struct DataBlock;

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
