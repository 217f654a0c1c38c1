/*
 * Walks the top-level layers in order and refuses the network at the first array, or sum of weight
 * arrays, that the main and back pools cannot hold. checkNetworkFitsPools works out the pool
 * limits once, then tests each layer's largest step array, its largest weight array and the
 * running weight total. Layer shapes must have been passed before the call, because the step sizes
 * come from them.
 */
#include "config/PoolFitCheck.h"

#include <string>

#include "base/Fatal.h"
#include "config/NetConfig.h"
#include "config/Network.h"
#include "layers/LayerTable.h"
#include "layers/VexFatherLayer.h"
#include "memory/MemoryPool.h"

namespace {

// The elements that set sizes, as the file gave them (the layer's desc holds their values).
const char* const kSizeElements[] = {"channels", "height", "width", "kerSize", "kerNum", "outputNum", "classNum",
                                     "resNum", "hiddenLayNum", "hiddenDim", "inDim"};

// "layer ID 3 (layer 2, FC; outputNum 1000000)"
std::string layerWithSizes(const LayerDesc& desc) {
    std::string text = "layer ID " + std::to_string(desc.mLayerId) + " (layer " + std::to_string(desc.mPosition) +
                       ", " + desc.mType;
    const char* separator = "; ";
    for (const char* name : kSizeElements) {
        auto it = desc.mInts.find(name);
        if (it == desc.mInts.end()) continue;
        text += separator + std::string(name) + " " + std::to_string(it->second);
        separator = ", ";
    }
    if (desc.mMaxSeq != 1) text += separator + std::string("maxSeq ") + std::to_string(desc.mMaxSeq);
    return text + ")";
}

struct Pools {
    MemoryPool* mMain;
    MemoryPool* mBack;
    long long mLargest;  // floats of the larger pool: what one allocation can get
    long long mBoth;
    std::string mKeys;   // "mainParaMem 0.01, backParaMem 0.01"
};

// The detail must be set before fatalError, which does not return. It goes through "%s" because it
// contains configuration text, where a percent sign would otherwise be read as a format.
[[noreturn]] void refuse(const Pools& pools, long long count, const std::string& detail) {
    poolReport(pools.mMain);
    poolReport(pools.mBack);
    setFatalDetail("%s", detail.c_str());
    fatalError("Can't not alloc memory cache, need size %lld\r\n", count);
}

// The largest step array of the layer and its inner layers: (n, c, h, w) of an input or an output.
void largestStepArray(VexFatherLayer* layer, long long* floats, std::string* shape) {
    // n is long long so that both products are computed in 64 bits: 64 x 512 x 512 x 256 is
    // 4294967296, which a 32-bit int cannot hold.
    const long long n = layer->mInN;
    const long long in = n * layer->mInC * layer->mInH * layer->mInW;
    const long long out = n * layer->mOutC * layer->mOutH * layer->mOutW;
    auto keep = [&](long long count, int c, int h, int w) {
        // Only a strictly larger array replaces the kept one, so the caller starts floats at 0 and
        // a tie keeps the earlier shape.
        if (count <= *floats) return;
        *floats = count;
        *shape = std::to_string(n) + " x " + std::to_string(c) + " x " + std::to_string(h) + " x " + std::to_string(w);
    };
    keep(in, layer->mInC, layer->mInH, layer->mInW);
    keep(out, layer->mOutC, layer->mOutH, layer->mOutW);
    // Inner layers are searched recursively with the same running maximum; a null graph ends the
    // descent.
    LayerGraph* inner = layer->innerGraph();
    for (int i = 0; inner != nullptr && i < inner->size(); ++i) largestStepArray(inner->at(i), floats, shape);
}

}  // namespace

void checkNetworkFitsPools(Network* network, const std::vector<LayerDesc>& descs, const MemoryConfig& memory) {
    Pools pools{network->mMainPool, network->mBackPool, 0, 0, ""};
    const long long main = poolLengthFloats(pools.mMain), back = poolLengthFloats(pools.mBack);
    pools.mLargest = main > back ? main : back;
    pools.mBoth = main + back;
    char keys[128];
    snprintf(keys, sizeof(keys), "mainParaMem %g, backParaMem %g", memory.mMainParaMem, memory.mBackParaMem);
    pools.mKeys = keys;

    long long paramsSoFar = 0;
    // Index i pairs a layer with its description; the second bound keeps descs from being read
    // past its end.
    for (int i = 0; i < network->mGraph.size() && i < static_cast<int>(descs.size()); ++i) {
        VexFatherLayer* layer = network->mGraph.at(i);
        const std::string name = layerWithSizes(descs[static_cast<size_t>(i)]);
        long long step = 0;
        std::string shape;
        largestStepArray(layer, &step, &shape);
        if (step > pools.mLargest)
            refuse(pools, step,
                   name + ": a step array of " + shape + " needs " + std::to_string(step) +
                           " floats in one piece; the larger of the main and back pools holds " +
                           std::to_string(pools.mLargest) + " (" + pools.mKeys + ")");
        const VexFatherLayer::ParamFloats params = layer->paramFloats();
        if (params.mLargest > pools.mLargest)
            refuse(pools, params.mLargest,
                   name + ": a weight array of " + std::to_string(params.mLargest) +
                           " floats does not fit in one piece; the larger of the main and back pools holds " +
                           std::to_string(pools.mLargest) + " (" + pools.mKeys + ")");
        paramsSoFar += params.mTotal;
        // Each array may fit while the sum does not. With pools of 100 and 60 floats, layers
        // needing 90 and 80 in total reach 170 against 160, and the second is refused. The count
        // reported is that layer's largest array, not the sum.
        if (paramsSoFar > pools.mBoth)
            refuse(pools, params.mLargest,
                   name + ": the weight arrays of the layers up to it (values, momenta, gradients) need " +
                           std::to_string(paramsSoFar) + " floats; the main and back pools hold " +
                           std::to_string(pools.mBoth) + " together (" + pools.mKeys + ")");
    }
}
