/*
 * Builds a network from a configuration file and takes it down again. buildNetwork creates the
 * three pools, checks the training keys and layer values, creates and links the layers, passes
 * shapes, tests the memory need, and only then initialises the layers and loads weights. The order
 * matters: shapes come from linked producers, and the memory test needs the shapes.
 */
#include <cstdio>
#include <vector>

#include "base/Fatal.h"
#include "config/LayerValueCheck.h"
#include "config/NetConfig.h"
#include "config/PoolFitCheck.h"
#include "layers/LayerFactory.h"
#include "config/Network.h"
#include "layers/VexFatherLayer.h"
#include "layers/WeightFile.h"
#include "memory/MemType.h"
#include "memory/MemoryPool.h"

namespace {

// The loop divides by batchNum and saveIterNum and counts up to maxIterNum: none of them can be 0 or less.
void checkTrainingKeys(const TrainingKeys& keys) {
    if (keys.mBatchNum <= 0) fatalError("batchNum must be a positive number, the configuration gives %d\n", keys.mBatchNum);
    if (keys.mSaveIterNum <= 0)
        fatalError("saveIterNum must be a positive number, the configuration gives %d\n", keys.mSaveIterNum);
    if (keys.mMaxIterNum <= 0)
        fatalError("maxIterNum must be a positive number, the configuration gives %d\n", keys.mMaxIterNum);
}

MemoryPool* createPool(const char* cpuName, const char* gpuName, int isCpu, float size, const char* cpuLine,
                       const char* gpuLine) {
    // Exactly 1 selects a CPU pool; any other value gives a GPU pool.
    MemoryPool* pool = isCpu == 1 ? new MemoryPool(cpuName, 1, size) : new MemoryPool(gpuName, 0, size);
    printf("%s", isCpu == 1 ? cpuLine : gpuLine);
    return pool;
}

}  // namespace

void linkNetworkLayers(Network* network) { network->mGraph.linkByIds(); }
void passInputShapes(Network* network) { network->mGraph.passShapes(); }

// The caller owns the returned network and frees it with destroyNetwork. A configuration that
// fails a check does not give null: it ends the process.
Network* buildNetwork(const char* confFile, int ifLoadWeight) {
    Network* network = new Network;
    network->mIfLoadWeight = ifLoadWeight;

    MemoryConfig memory = readMemoryConfig(confFile);
    network->mApiPool = createPool("API pool CPU", "API pool GPU", memory.mApiIsCpu, memory.mApiMem,
                                   "API mem is cpu\r\n", "API para mem is gpu\r\n");
    network->mMainPool = createPool("Main pool CPU", "Main pool GPU", memory.mMainIsCpu, memory.mMainParaMem,
                                    "Main para mem is cpu\r\n", "Main para mem is gpu\r\n");
    network->mBackPool = createPool("Back pool CPU", "Back pool GPU", memory.mBackIsCpu, memory.mBackParaMem,
                                    "Back para mem is cpu\r\n", "Back para mem is gpu\r\n");

    NetConfig config = readNetConfig(confFile);
    const TrainingKeys& keys = config.mKeys;
    checkTrainingKeys(keys);
    network->mBatchNum = keys.mBatchNum;
    network->mMaxIterNum = keys.mMaxIterNum;
    network->mSaveIterNum = keys.mSaveIterNum;
    network->mMinStopError = keys.mMinStopError;
    setWeightFileName(keys.mWeightFile.c_str());

    // All layers are checked before the first one is created, so a bad value in the last layer
    // stops the run before any layer object exists.
    for (const LayerDesc& desc : config.mLayers) checkLayerValues(desc);
    std::vector<VexFatherLayer*> created;
    for (const LayerDesc& desc : config.mLayers) {
        // created holds just the earlier layers while createLayer runs, since the new one is
        // appended after the call returns.
        created.push_back(createLayer(desc, created));
        network->mGraph.add(created.back());
    }
    if (network->mGraph.size() == 0) fatalError("the configuration has no layer element\n");

    network->mGraph.setPools(network->mMainPool, network->mBackPool, network->mApiPool);
    linkNetworkLayers(network);
    passInputShapes(network);
    network->mGraph.checkProducerShapes();
    // Relies on the graph holding one layer per description in the same order, which the loop
    // above ensures.
    checkNetworkFitsPools(network, config.mLayers, config.mMemory);
    network->mGraph.initLayers(
        [](VexFatherLayer* layer) { printf("--------------------------> LayerID:%d\n", layer->mLayerId); });
    // Loading comes after initLayers, and only the value 1 asks for it.
    if (ifLoadWeight == 1) network->mGraph.loadWeights(1);
    return network;
}

void destroyNetwork(Network* network) {
    if (network == nullptr) return;
    // The pool pointers are copied out because network cannot be read once it is deleted.
    MemoryPool* pools[3] = {network->mApiPool, network->mMainPool, network->mBackPool};
    delete network;  // the layers first: their blocks go back to the pools
    for (MemoryPool* pool : pools) delete pool;
}
