#pragma once
// Synchronous data parallelism: every process of the run trains the same network on its share of every
// global batch. Rank 0's starting weights (initialised or loaded) go to every process; after each backward
// pass the gradients are summed over the processes and scaled, so every process applies the update one
// process would apply on the global batch; every save checks that all processes still hold the same weights.
// Batch normalisation normalises with its own share's statistics, and its moving statistics stay each
// process's own (rank 0 saves its own).
#include <cstdint>
#include <vector>

#include "app/GradientBuckets.h"
#include "app/TrainingLoop.h"

class LayerGraph;
struct Network;

class DataParallelTeam : public ProcessTeam {
public:
    // 2^19 floats (2 MiB) a bucket: a few buckets for a deep network, the first sent well before the backward
    // pass ends.
    static constexpr long long kBucketFloats = 1LL << 19;

    // Every process, after building the network: takes rank 0's parameters.
    DataParallelTeam(Network* network, long long bucketFloats = kBucketFloats);

    int shareIndex() const override;
    int shareCount() const override;
    void layerBackwardDone(VexFatherLayer* layer) override;
    float finishGradients(float localLoss) override;  // the mean of the processes' losses
    // Fatal on rank 0 when some process's weights differ from rank 0's.
    void afterSave(int iteration) override;

    const GradientBuckets& buckets() const { return mBuckets; }
    // Seconds the training steps spent between the end of the backward pass and the summed gradients.
    double mFinishSeconds = 0.0;

private:
    Network* mNetwork;
    GradientBuckets mBuckets;
};

// Every learned array of the graph (what visitParams calls values with a gradient), as FNV-1a over the bits
// of its floats in the update walk's order: processes that hold the same weights hash alike.
uint64_t learnedParamHash(LayerGraph& graph);
// Every array visitParams shows (moving statistics too) takes rank 0's values.
void broadcastParams(LayerGraph& graph);
// The first rank whose hash is not rank 0's, or -1 when all agree.
int firstDifferingRank(const std::vector<uint64_t>& hashes);
