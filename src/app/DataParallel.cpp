/*
 * Keeps the processes of a run in step: the constructor spreads rank 0's arrays, finished layers
 * are reported to mBuckets during the backward pass, finishGradients completes the sums, and
 * afterSave compares weight hashes. These steps rely on collectives, so every process must go
 * through them in the same order. Broadcast and hash share one walk over the graph, which fixes
 * the order of the arrays.
 */
#include "app/DataParallel.h"

#include <chrono>

#include "app/Distributed.h"
#include "base/Fatal.h"
#include "config/Network.h"
#include "layers/LayerGraph.h"
#include "layers/VexFatherLayer.h"
#include "memory/DataBlock.h"
#include "memory/MemType.h"

namespace {

// Visits the arrays of the graph in the update walk's order: the network's nodes in reverse.
void visitNetworkParams(LayerGraph& graph, const ParamVisitor& visit) {
    graph.visitParams(WalkOrder::kReversed, visit);
}

}  // namespace

DataParallelTeam::DataParallelTeam(Network* network, long long bucketFloats)
    : mNetwork(network), mBuckets(network->mGraph, bucketFloats, processCount(), processSums()) {
    broadcastParams(network->mGraph);
}

int DataParallelTeam::shareIndex() const { return processRank(); }
int DataParallelTeam::shareCount() const { return processCount(); }

void DataParallelTeam::layerBackwardDone(VexFatherLayer* layer) { mBuckets.layerDone(layer); }

float DataParallelTeam::finishGradients(float localLoss) {
    auto start = std::chrono::steady_clock::now();
    mBuckets.finish();
    // Losses of 1.0 and 3.0 in two processes give 4.0 / 2 = 2.0 in both.
    double loss = sumOverProcesses(localLoss) / processCount();
    mFinishSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<float>(loss);
}

void DataParallelTeam::afterSave(int iteration) {
    // Also what keeps the other processes from going on (and perhaps failing) while rank 0 writes.
    std::vector<uint64_t> hashes = gatherFromProcesses(learnedParamHash(mNetwork->mGraph));
    int differs = firstDifferingRank(hashes);
    // Every rank has to join the gather above, but only rank 0 reports a difference.
    if (differs >= 0 && processRank() == 0)
        fatalError("the weights of process %d differ from those of process 0 after iteration %d\n", differs,
                   iteration);
}

uint64_t learnedParamHash(LayerGraph& graph) {
    uint64_t hash = 14695981039346656037ULL;
    std::vector<float> host;
    visitNetworkParams(graph, [&](Tensor* values, Tensor*, GradientKind kind) {
        // Moving statistics stay each process's own, so hashing them would make afterSave stop a
        // healthy run.
        if (kind == GradientKind::kNone) return;
        const DataBlock* block = values->mBlock;
        host.resize(static_cast<size_t>(block->mCount));
        copyFloats(host.data(), kMemTypeCpu, 0, block->mData, block->mMemType, 0, block->mCount);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(host.data());
        // Works on bytes, not values: 0.0f and -0.0f compare equal but hash differently.
        for (size_t i = 0; i < host.size() * sizeof(float); ++i) hash = (hash ^ bytes[i]) * 1099511628211ULL;
    });
    return hash;
}

void broadcastParams(LayerGraph& graph) {
    std::vector<float> packed;
    std::vector<DataBlock*> blocks;
    visitNetworkParams(graph, [&](Tensor* values, Tensor*, GradientKind) {
        DataBlock* block = values->mBlock;
        // An offset, not a pointer, because the resize may move the storage.
        const size_t at = packed.size();
        packed.resize(at + static_cast<size_t>(block->mCount));
        copyFloats(packed.data() + at, kMemTypeCpu, 0, block->mData, block->mMemType, 0, block->mCount);
        blocks.push_back(block);
    });
    // Packing on the other ranks serves to size the buffer; its contents are replaced here.
    broadcastFromRankZero(packed.data(), static_cast<long long>(packed.size()));
    // Unpacks in packing order: arrays of 3 and 5 floats start at 0 and 3.
    size_t at = 0;
    for (DataBlock* block : blocks) {
        copyFloats(block->mData, block->mMemType, 0, packed.data() + at, kMemTypeCpu, 0, block->mCount);
        at += static_cast<size_t>(block->mCount);
    }
}

int firstDifferingRank(const std::vector<uint64_t>& hashes) {
    // Hashes {7, 7, 9, 8} give 2; a single process has nothing to compare and gets -1.
    for (size_t r = 1; r < hashes.size(); ++r)
        if (hashes[r] != hashes[0]) return static_cast<int>(r);
    return -1;
}
