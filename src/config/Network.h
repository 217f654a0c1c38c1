#pragma once
// The assembled network: three pools, the ordered layer list and the training keys.
struct MemoryPool;
class VexFatherLayer;

struct Network {
    MemoryPool* mApiPool = nullptr;   // "API pool CPU" / "API pool GPU"
    MemoryPool* mMainPool = nullptr;  // "Main pool CPU" / "Main pool GPU"
    MemoryPool* mBackPool = nullptr;  // "Back pool CPU" / "Back pool GPU"
    VexFatherLayer** mLayers = nullptr;  // configuration order; layer 0 is the input layer
    int mLayerNum = 0;
    int mMaxIterNum = 0;
    int mSaveIterNum = 0;
    float mMinStopError = 0.f;
    int mTask = 0;                    // netType of the running driver
    int mBatchNum = 0;
    int mIfLoadWeight = 0;
};

Network* buildNetwork(const char* confFile, int ifLoadWeight);
void destroyNetwork(Network* network);  // null is ignored

// Assembly steps on a network whose layers exist: producers resolved from mInLayerIds (fatal, naming the
// layer, for an unknown ID, a producer that does not come earlier, a later layer without producers or a
// first layer with producers), consumers in layer order; then every layer from index 1 on gets its input
// shape from its producers by its mMergeMode.
void linkNetworkLayers(Network* network);
void passInputShapes(Network* network);
