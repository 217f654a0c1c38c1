#pragma once
// The assembled network: three pools, the layer graph and the training keys.
#include "layers/LayerGraph.h"

struct MemoryPool;

// The task a run trains, the command line's netType.
enum class NetType {
    kImageClassify = 1,
    kSegmentation = 2,
    kDetection = 3,
    kRegression = 4,
    kVectorClassify = 5,
};

struct Network {
    MemoryPool* mApiPool = nullptr;   // "API pool CPU" / "API pool GPU"
    MemoryPool* mMainPool = nullptr;  // "Main pool CPU" / "Main pool GPU"
    MemoryPool* mBackPool = nullptr;  // "Back pool CPU" / "Back pool GPU"
    LayerGraph mGraph;                // owns the layers, in configuration order; node 0 is the input layer
    int mMaxIterNum = 0;
    int mSaveIterNum = 0;
    float mMinStopError = 0.f;
    NetType mTask = NetType::kImageClassify;  // netType of the running driver
    int mBatchNum = 0;
    int mIfLoadWeight = 0;
    int mIteration = 0;               // the iteration being trained, counted from 1 (set by the epoch loop)
};

Network* buildNetwork(const char* confFile, int ifLoadWeight);
void destroyNetwork(Network* network);  // null is ignored; the graph deletes the layers, then the pools go

// Assembly steps on a network whose layers exist: producers and consumers from the configured IDs
// (LayerGraph::linkByIds), then every layer from index 1 on gets its input shape from its producers by its
// mMergeMode (LayerGraph::passShapes).
void linkNetworkLayers(Network* network);
void passInputShapes(Network* network);
