// One forward + backward of each layer of layer normalisation, L2 normalisation, dropout, crop, expand and the
// four fusion modes on 32 x 64 x 32 x 32, single-threaded, beside the same operation in PyTorch
// (bench/norm_fusion_torch.py, run through /usr/bin/python3). The fusion layers join two producers into that
// size. Compare each BM_Vorn/<op> with BM_Torch/<op>.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "layers/LayerDesc.h"
#include "layers/LayerFactory.h"
#include "layers/LayerTable.h"
#include "layers/basic/ChangeSizeLayer.h"
#include "layers/basic/DropoutLayer.h"
#include "layers/basic/L2NormLayer.h"
#include "layers/basic/LayerNormLayer.h"
#include "layers/basic/MultiFusion.h"
#include "memory/DataBlock.h"
#include "memory/MemoryPool.h"
#include "BenchData.h"
#include "TorchReference.h"

namespace {

constexpr int kN = 32, kC = 64, kHW = 32;

// One row describes a layer once for both sides: BM_Vorn builds from the type code, mode and
// channels, while BM_Torch uses the name alone, so the name and the codes must mean the same
// operation.
struct BenchCase {
    const char* mOp;    // the torch script's operation name
    int mTypeCode;
    int mFusionMode;    // -1: not a fusion layer
    int mProducerC;     // channels of each of the two producers (fusion only)
};

// Sum and product keep the producers' channel count, so each producer has all 64. The two joining
// modes add up their inputs, so each producer has 32 and the joined size is again 64 x 32 x 32 per
// sample.
const BenchCase kCases[] = {
    {"ln", 9, -1, 0},          {"l2n", 11, -1, 0},        {"dropout", 19, -1, 0},
    {"crop", 13, -1, 0},       {"expand", 14, -1, 0},     {"mfl_sum", 25, 0, kC},
    {"mfl_product", 25, 1, kC}, {"mfl_cat", 25, 3, kC / 2}, {"mfl_flat", 25, 2, kC / 2},
};

// Every case gets the same full set of parameters, whatever its type; only the type name and
// DATA_FUSION vary. The caller owns the returned layer.
VexFatherLayer* makeLayer(const BenchCase& t) {
    LayerDesc desc;
    desc.mType = layerTypeName(t.mTypeCode);
    desc.mLayerId = 2;
    desc.mFloats = {{"gamma", 1.5f}, {"beta", 0.25f}, {"lambda", 0.f}, {"alpha", 0.9f}, {"learnRate", 0.01f},
                    {"lrDecay", 1.f},  {"Scale", 0.2f}, {"keepProb", 0.9f}};
    desc.mInts = {{"lrStep", 0}, {"TC", 1}, {"BC", 1}, {"LC", 1}, {"RC", 1}, {"DATA_FUSION", t.mFusionMode}};
    return createLayer(desc, {});
}

// The caller owns the block. Equal count and seed are meant to give repeatable data, so the
// operands use different seeds: 1 for the input, 2 for the delta, 3 and 4 for the producers.
DataBlock* filledBlock(int count, MemoryPool* pool, unsigned seed) {
    DataBlock* block = new DataBlock(count, pool, nullptr);
    allocBlock(block);
    std::vector<float> values = filled(count, seed);
    copyFloats(block->mData, block->mMemType, 0, values.data(), 1, 0, count);
    return block;
}

void BM_Vorn(benchmark::State& state, BenchCase t) {
    omp_set_num_threads(1);
    const float poolFloats = 6.0e7f;
    // The pools are declared before the layers and blocks that point to them, so they are
    // destroyed last.
    MemoryPool api("API pool", 1, poolFloats / 1.024e9f);
    MemoryPool main("Main pool", 1, poolFloats / 1.024e9f);
    MemoryPool back("Back pool", 1, poolFloats / 1.024e9f);
    std::unique_ptr<VexFatherLayer> layer(makeLayer(t));
    layer->mApiPool = &api;
    layer->mMainPool = &main;
    layer->mBackPool = &back;
    // Fusion: two producers whose outputs are handed over every step, as in a network.
    std::vector<std::unique_ptr<VexFatherLayer>> producers;
    std::vector<std::unique_ptr<DataBlock>> producerOut;
    bool fusion = t.mFusionMode >= 0;
    if (fusion) {
        layer->mInLayerNum = 2;
        layer->mInLayers = new VexFatherLayer*[2];
        for (int i = 0; i < 2; ++i) {
            auto p = std::make_unique<VexFatherLayer>();
            p->mMaxSeq = 1;
            p->mInN = kN;
            p->mOutC = t.mProducerC;
            p->mOutH = p->mOutW = kHW;
            p->mMainPool = &main;
            p->mBackPool = &back;
            p->allocStepTensors();
            // The raw pointer stays valid after the move below, which transfers ownership without
            // moving the layer itself.
            layer->mInLayers[i] = p.get();
            producerOut.emplace_back(filledBlock(kN * t.mProducerC * kHW * kHW, &main, 3u + i));
            producers.push_back(std::move(p));
        }
        // Mode 2 flattens: 2 * 32 * 32 * 32 = 65536 channels of 1 x 1. Mode 3 gives 2 * 32 = 64
        // channels of 32 x 32. Both hold 65536 values per sample, like the other cases.
        int c = t.mFusionMode == 2 ? 2 * t.mProducerC * kHW * kHW : t.mFusionMode == 3 ? 2 * t.mProducerC : kC;
        int hw = t.mFusionMode == 2 ? 1 : kHW;
        layer->setInputShape(kN, c, hw, hw);
    } else {
        layer->setInputShape(kN, kC, kHW, kHW);
    }
    layer->mMaxSeq = 1;
    layer->initLayer();
    // Counted after initLayer because crop and expand give an output size different from the
    // input, and dy must match the output.
    int inCount = kN * layer->mInC * layer->mInH * layer->mInW;
    int outCount = kN * layer->mOutC * layer->mOutH * layer->mOutW;
    std::unique_ptr<DataBlock> x(filledBlock(inCount, &main, 1u)), dy(filledBlock(outCount, &main, 2u));
    for (auto _ : state) {
        if (fusion) {
            for (int i = 0; i < 2; ++i) {
                // Shared again on each pass because the end of the loop body releases the
                // producers' blocks.
                shareBlock(producers[i]->mOutput[0].mBlock, producerOut[i].get());
                layer->receiveInput(producers[i].get(), &producers[i]->mOutput[0]);
            }
        } else {
            shareBlock(layer->mInput[0].mBlock, x.get());
        }
        layer->forward();
        layer->freeForwardBuf();
        // The output delta stands in for a following layer and must be in place before backward
        // reads it.
        shareBlock(layer->mOutDelta[0].mBlock, dy.get());
        layer->backward();
        layer->freeBackwardBuf();
        // Without fusion the list is empty and nothing is released here.
        for (auto& p : producers) {
            releaseBlock(p->mOutput[0].mBlock);
            releaseBlock(p->mOutDelta[0].mBlock);
        }
        benchmark::ClobberMemory();
    }
    // Undoes the single-thread setting for whatever benchmark runs next in this process.
    omp_set_num_threads(omp_get_num_procs());
}

void BM_Torch(benchmark::State& state, BenchCase t) {
    runTorchReference(state, "norm_fusion_torch.py", std::string(t.mOp) + " 1 10");
}

// Initialising this constant runs the lambda before main, which registers each pair side by side.
const bool kRegistered = [] {
    for (const BenchCase& t : kCases) {
        benchmark::RegisterBenchmark((std::string("BM_Vorn/") + t.mOp).c_str(), BM_Vorn, t)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        // Manual time takes the seconds the script reports, leaving out interpreter start-up;
        // three iterations mean three processes.
        benchmark::RegisterBenchmark((std::string("BM_Torch/") + t.mOp).c_str(), BM_Torch, t)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(3);
    }
    return true;
}();

}  // namespace
