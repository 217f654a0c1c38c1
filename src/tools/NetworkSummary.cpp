/*
 * Prints one table row per layer of a network, then measures what its memory pools need by running
 * one real training step. The weight records are first summed by layer ID; printRows then walks
 * the layer graph recursively, and its helpers fold inner layers into the row of the layer that
 * holds them. The second half depends on its order: the pools' peaks are reset, the step runs, and
 * the peaks are read afterwards.
 */
#include "tools/NetworkSummary.h"

#include <map>
#include <string>
#include <vector>

#include "config/Network.h"
#include "layers/LayerGraph.h"
#include "layers/VexFatherLayer.h"
#include "memory/MemoryPool.h"
#include "tools/RandomBatch.h"
#include "tools/ToolNetwork.h"
#include "tools/WeightFileCheck.h"

namespace {

struct SummaryTotals {
    long long mParams = 0;
    long long mStepFloats = 0;
};

// Floats of the four per-step arrays (X and dX at the input shape, Y and dY at the output shape).
long long stepTensorFloats(const VexFatherLayer* layer) {
    // The cast makes the whole product 64-bit; in 32 bits a shape such as 64 x 512 x 256 x 256
    // (2147483648) would already overflow.
    long long in = static_cast<long long>(layer->mInN) * layer->mInC * layer->mInH * layer->mInW;
    long long out = static_cast<long long>(layer->mInN) * layer->mOutC * layer->mOutH * layer->mOutW;
    // Batch 2, input 3x4x4, output 8x4x4 and mMaxSeq 1 give 2 * (96 + 256) = 704.
    return 2LL * (in + out) * layer->mMaxSeq;
}

std::string producerText(const VexFatherLayer* layer, bool inner) {
    // An inner layer without producers is marked as fed by its group; with producers 3 and 5 the
    // text is "3,5".
    if (layer->mInLayerNum == 0) return inner ? "(group)" : "-";
    std::string text;
    for (int p = 0; p < layer->mInLayerNum; ++p)
        text += (p > 0 ? "," : "") + std::to_string(layer->mInLayers[p]->mLayerId);
    return text;
}

std::string shapeText(const VexFatherLayer* layer) {
    return std::to_string(layer->mInN) + "x" + std::to_string(layer->mOutC) + "x" + std::to_string(layer->mOutH) +
           "x" + std::to_string(layer->mOutW);
}

// The floats of a layer's own record and of its inner layers' records (a composite's).
long long layerParams(VexFatherLayer* layer, const std::map<int, long long>& records) {
    // A layer without a weight record counts as 0.
    auto it = records.find(layer->mLayerId);
    long long sum = it != records.end() ? it->second : 0;
    if (LayerGraph* inner = layer->innerGraph())
        for (int i = 0; i < inner->size(); ++i) sum += layerParams(inner->at(i), records);
    return sum;
}

// A layer's own step tensors and those of its inner layers.
long long groupStepFloats(VexFatherLayer* layer) {
    long long sum = stepTensorFloats(layer);
    if (LayerGraph* inner = layer->innerGraph())
        for (int i = 0; i < inner->size(); ++i) sum += groupStepFloats(inner->at(i));
    return sum;
}

void printRows(FILE* out, const LayerGraph& graph, int depth, const std::map<int, long long>& records,
               SummaryTotals* totals) {
    for (int i = 0; i < graph.size(); ++i) {
        VexFatherLayer* layer = graph.at(i);
        std::string id = std::string(static_cast<size_t>(depth) * 2, ' ') + std::to_string(layer->mLayerId);
        long long params = layerParams(layer, records);
        long long steps = groupStepFloats(layer);
        fprintf(out, "%-12s %-8s %-10s %-16s %12lld %12lld\n", id.c_str(), layerKeyword(layer->mLayerType).c_str(),
                producerText(layer, depth > 0).c_str(), shapeText(layer).c_str(), params, steps);
        // A group's row already includes its inner layers, so only top-level rows are totalled.
        // Inner layers of 100 and 50 floats show 150 on the group's row; adding their own rows too
        // would make 300.
        if (depth == 0) {
            totals->mParams += params;
            totals->mStepFloats += steps;
        }
        if (LayerGraph* inner = layer->innerGraph()) printRows(out, *inner, depth + 1, records, totals);
    }
}

struct PoolRow {
    const char* mRole;
    MemoryPool* mPool;
};

}  // namespace

void printNetworkSummary(FILE* out, Network* network) {
    std::map<int, long long> records;
    // Added up rather than assigned, because one layer ID may come with several records.
    for (const RecordHeaderInfo& r : networkRecords(network)) records[r.mLayerId] += r.mCount;
    fprintf(out, "%-12s %-8s %-10s %-16s %12s %12s\n", "ID", "type", "producers", "output", "params",
            "step floats");
    SummaryTotals totals;
    printRows(out, network->mGraph, 0, records, &totals);
    fprintf(out, "total: %lld parameters (floats in the weight file, %.1f KiB), step tensors %lld floats (%.1f KiB)\n",
            totals.mParams, totals.mParams * 4.0 / 1024.0, totals.mStepFloats, totals.mStepFloats * 4.0 / 1024.0);

    const PoolRow pools[] = {{"api", network->mApiPool}, {"main", network->mMainPool}, {"back", network->mBackPool}};
    fprintf(out, "pool  %-14s %14s %14s\n", "name", "size (floats)", "after build");
    for (const PoolRow& row : pools) {
        fprintf(out, "%-5s %-14s %14lld %14lld\n", row.mRole, row.mPool->mName, poolLengthFloats(row.mPool),
                poolUsedFloats(row.mPool));
        // Done after the build figures are printed and before the step, so that the peaks read
        // later belong to the step.
        resetPoolPeak(row.mPool);
    }
    fprintf(out, "one training step on random data (a pool too small for it stops here with its message):\n");
    // If a pool is too small the program ends inside the step; flushing first keeps the table
    // ahead of that message.
    fflush(out);
    RandomBatch batch = makeRandomBatch(network, 1u);
    std::vector<LayerStepTimes> times;
    {
        StdoutAside aside;  // a pool's report stays visible on standard error; the heads' lines go there too
        timedTrainingStep(network, batch, &times);
    }
    long long mainBackSize = 0, mainBackPeak = 0;
    for (const PoolRow& row : pools) {
        long long size = poolLengthFloats(row.mPool), peak = poolPeakFloats(row.mPool);
        // An empty pool prints 0.0% instead of dividing by zero.
        fprintf(out, "%-5s peak %14lld of %14lld floats (%5.1f%%)\n", row.mRole, peak, size,
                size > 0 ? 100.0 * static_cast<double>(peak) / static_cast<double>(size) : 0.0);
        // The api pool gets its own row but stays out of the closing sum, which covers the other
        // two.
        if (row.mPool != network->mApiPool) {
            mainBackSize += size;
            mainBackPeak += peak;
        }
    }
    // Reached only if the step returned. The two peaks need not fall at the same moment, so their
    // sum is an upper bound.
    fprintf(out, "the step fits: main and back pools hold %lld floats together, the step took %lld at most\n",
            mainBackSize, mainBackPeak);
}
