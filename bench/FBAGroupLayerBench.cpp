// One training step (forward, backward, update) of a fully connected + bias + activation group on host
// pools, for a few batch and layer sizes.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "layers/LayerFactory.h"
#include "layers/basic/ActiveLayer.h"
#include "layers/basic/FCLayer.h"
#include "layers/composite/FBAGroupLayer.h"
#include "memory/DataBlock.h"
#include "memory/MemoryPool.h"

namespace {

struct HostPools {
    HostPools()
        : mApi("API pool CPU", 1, 0.01f), mMain("Main pool CPU", 1, 0.01f), mBack("Back pool CPU", 1, 0.01f) {}
    void attach(VexFatherLayer* layer) {
        layer->mApiPool = &mApi;
        layer->mMainPool = &mMain;
        layer->mBackPool = &mBack;
    }
    MemoryPool mApi, mMain, mBack;
};

void fillBlock(DataBlock* block, float value) {
    allocBlock(block);
    for (int i = 0; i < block->mCount; ++i) block->mData[i] = value * static_cast<float>((i % 7) - 3);
}

void BM_FBAGroupStep(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int in = static_cast<int>(state.range(1));
    const int out = static_cast<int>(state.range(2));
    HostPools pools;
    // As the factory builds an "FBA" element with learnRate 0.01 and the other update values at their defaults.
    LayerDesc desc;
    desc.mType = "FBA";
    desc.mLayerId = 2;
    desc.mInts = {{"outputNum", out}, {"activeType", static_cast<int>(ActiveType::Relu)}, {"lrStep", 0}};
    desc.mFloats = {{"lambda", 0.f}, {"alpha", 0.9f}, {"learnRate", 0.01f}, {"lrDecay", 0.f}};
    std::unique_ptr<VexFatherLayer> owned(createLayer(desc, {}));
    FBAGroupLayer& group = *static_cast<FBAGroupLayer*>(owned.get());
    pools.attach(&group);
    group.setInputShape(n, in, 1, 1);
    group.initLayer();
    for (auto _ : state) {
        fillBlock(group.mInput[0].mBlock, 0.01f);
        group.forward();
        group.freeForwardBuf();
        fillBlock(group.mOutDelta[0].mBlock, 0.001f);
        group.backward();
        group.freeBackwardBuf();
        group.updateWeight();
        benchmark::DoNotOptimize(group.mFC->mWeight->mBlock->mData[0]);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_FBAGroupStep)->Args({32, 64, 32})->Args({32, 64, 128})->Args({128, 784, 256})->Args({256, 1024, 1024});
