#include <cstdio>
#include <vector>

#include "base/Fatal.h"
#include "layers/LayerFactory.h"
#include "config/NetConfig.h"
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
    MemoryPool* pool = isCpu == 1 ? new MemoryPool(cpuName, 1, size) : new MemoryPool(gpuName, 0, size);
    printf("%s", isCpu == 1 ? cpuLine : gpuLine);
    return pool;
}

// Producers are resolved by ID, the first layer of that ID in file order. The forward pass runs in file
// order, so a producer must come before its consumer; only the input layer (index 0) has no producer.
void linkProducers(Network* network) {
    for (int i = 0; i < network->mLayerNum; ++i) {
        VexFatherLayer* layer = network->mLayers[i];
        if (i == 0) {
            if (layer->mInLayerNum > 0)
                fatalError("layer ID %d is the first layer and takes no producers, but names %d in inputLayers\n",
                           layer->mLayerId, layer->mInLayerNum);
            continue;
        }
        if (layer->mInLayerNum <= 0)
            fatalError("layer ID %d (layer %d) has no producer: inputLayers must name an earlier layer\n",
                       layer->mLayerId, i);
        layer->mInLayers = new VexFatherLayer*[layer->mInLayerNum];
        for (int p = 0; p < layer->mInLayerNum; ++p) {
            int id = layer->mInLayerIds[p];
            int found = -1;
            for (int k = 0; k < network->mLayerNum; ++k) {
                if (network->mLayers[k]->mLayerId == id) {
                    found = k;
                    break;
                }
            }
            if (found < 0)
                fatalError("layer ID %d (layer %d): producer ID %d names no layer\n", layer->mLayerId, i, id);
            if (found >= i)
                fatalError("layer ID %d (layer %d): producer ID %d must come before it in the file\n",
                           layer->mLayerId, i, id);
            layer->mInLayers[p] = network->mLayers[found];
        }
    }
}

bool namesProducer(const VexFatherLayer* consumer, const VexFatherLayer* producer) {
    for (int p = 0; p < consumer->mInLayerNum; ++p)
        if (consumer->mInLayers[p] == producer) return true;
    return false;
}

void linkConsumers(Network* network) {
    for (int i = 0; i < network->mLayerNum; ++i) {
        VexFatherLayer* layer = network->mLayers[i];
        std::vector<VexFatherLayer*> consumers;
        for (int k = 0; k < network->mLayerNum; ++k) {
            VexFatherLayer* other = network->mLayers[k];
            if (k != i && other->mInLayers != nullptr && namesProducer(other, layer)) consumers.push_back(other);
        }
        layer->mOutLayerNum = static_cast<int>(consumers.size());
        delete[] layer->mOutLayers;
        layer->mOutLayers = nullptr;
        if (!consumers.empty()) {
            layer->mOutLayers = new VexFatherLayer*[consumers.size()];
            for (size_t k = 0; k < consumers.size(); ++k) layer->mOutLayers[k] = consumers[k];
        }
    }
}

}  // namespace

// mMergeMode 2 flattens and concatenates every producer's output per sample; 3 concatenates channels; every
// other layer takes the first producer's output shape.
void passInputShapes(Network* network) {
    for (int i = 1; i < network->mLayerNum; ++i) {
        VexFatherLayer* layer = network->mLayers[i];
        VexFatherLayer* first = layer->mInLayers[0];
        VexFatherLayer* last = layer->mInLayers[layer->mInLayerNum - 1];
        if (layer->mMergeMode == 2) {
            int c = 0;
            for (int p = 0; p < layer->mInLayerNum; ++p) {
                const VexFatherLayer* in = layer->mInLayers[p];
                c += in->mOutC * in->mOutH * in->mOutW;
            }
            layer->setInputShape(last->mInN, c, 1, 1);
        } else if (layer->mMergeMode == 3) {
            int c = 0;
            for (int p = 0; p < layer->mInLayerNum; ++p) c += layer->mInLayers[p]->mOutC;
            layer->setInputShape(last->mInN, c, last->mOutH, last->mOutW);
        } else {
            layer->setInputShape(first->mInN, first->mOutC, first->mOutH, first->mOutW);
        }
    }
}

void linkNetworkLayers(Network* network) {
    linkProducers(network);
    linkConsumers(network);
}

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

    std::vector<VexFatherLayer*> created;
    for (const LayerDesc& desc : config.mLayers) created.push_back(createLayer(desc, created));
    network->mLayerNum = static_cast<int>(created.size());
    if (network->mLayerNum == 0) fatalError("the configuration has no layer element\n");
    network->mLayers = new VexFatherLayer*[created.size()];
    for (size_t i = 0; i < created.size(); ++i) network->mLayers[i] = created[i];

    for (int i = 0; i < network->mLayerNum; ++i) {
        VexFatherLayer* layer = network->mLayers[i];
        layer->mMainPool = network->mMainPool;
        layer->mBackPool = network->mBackPool;
        layer->mApiPool = network->mApiPool;
    }
    linkNetworkLayers(network);
    passInputShapes(network);

    for (int i = 0; i < network->mLayerNum; ++i) {
        network->mLayers[i]->initLayer();
        printf("--------------------------> LayerID:%d\n", network->mLayers[i]->mLayerId);
    }
    if (ifLoadWeight == 1)
        for (int i = 1; i < network->mLayerNum; ++i) network->mLayers[i]->loadWeight();
    return network;
}

void destroyNetwork(Network* network) {
    if (network == nullptr) return;
    for (int i = 0; i < network->mLayerNum; ++i) delete network->mLayers[i];
    delete[] network->mLayers;
    delete network->mApiPool;
    delete network->mMainPool;
    delete network->mBackPool;
    delete network;
}
