#pragma once
// The training step and the epoch loop shared by the five task drivers.
#include <ctime>
#include <string>

#include "config/Network.h"
#include "layers/heads/LossHeadLayer.h"

// Pushes one batch through the network and returns its loss. batch: host floats in the input layer's
// layout; targets: what the task's head reads (labels, label maps at the head's size, target rows). The
// last layer must be the head the running task (network->mTask) trains against.
float trainStep(Network* network, const float* batch, const BatchTargets& targets);
// The hand-over of one batch of count samples: 1-based class labels, target rows, or label maps at the
// head's size.
BatchTargets labelTargets(const int* labels, int count);
BatchTargets rowTargets(const float* rows, int count);
BatchTargets labelMapTargets(const float* maps, int count);
BatchTargets detectionTargets(const DetectionSample* records, int count);  // pointers taken over by the head
// Prints "[%s] Iteration: [%d]: Lost is %f\n" and returns the printed line.
std::string logIteration(int iteration, float loss);
int* identityOrder(int n);                      // host heap; caller frees
// The log line for a given local time: "[YYYY-MM-DD hh:mm:ss] Iteration: [i]: Lost is x.xxxxxx\n".
std::string formatIterationLine(const std::tm& time, int iteration, float loss);
// The shuffle at the start of an epoch (epoch counts from 0): for k = n - 1 down to 1, seed with
// epoch + k + 1, j = vornRand() % k, swap order[j] and order[k].
void shuffleOrder(int* order, int n, int epoch);

// The other processes of a data-parallel run (app/DataParallel.*), seen by the training step and the epoch
// loop. Without one (the default) the run is one process and both behave exactly as for one process.
class ProcessTeam {
public:
    virtual ~ProcessTeam() = default;
    // Process shareIndex() of shareCount() trains on share shareIndex() of every global batch of
    // shareCount() x batchNum samples (order positions shareIndex() x batchNum on); share 0 prints and writes.
    virtual int shareIndex() const = 0;
    virtual int shareCount() const = 0;
    // A network layer's backward and freeBackwardBuf are done: its gradients are complete.
    virtual void layerBackwardDone(VexFatherLayer* layer) = 0;
    // After the backward pass: every gradient becomes the global batch's; returns the global batch's loss.
    virtual float finishGradients(float localLoss) = 0;
    // After iteration's save (which share 0 alone made); the other shares wait here until it is complete.
    virtual void afterSave(int iteration) = 0;
};
void setProcessTeam(ProcessTeam* team);  // null: one process; the caller keeps the team alive while set
// This process's share of the global batch, and their count: 0 and 1 without a team.
int batchShareIndex();
int batchShareCount();
// Whether this process prints the iteration lines and writes files: share 0 (the only one without a team).
bool writesOutput();

// What a driver adds to the epoch loop.
class EpochTask {
public:
    virtual ~EpochTask() = default;
    virtual void prepare() {}
    // epoch: 1 for the first, counted on across a continued run.
    virtual void startEpoch(const int* order, int epoch) {
        (void)order;
        (void)epoch;
    }
    // Obtains the batch at order positions pos ... pos + batchNum - 1, runs trainStep and returns its loss
    // (with a team, pos is this process's share of the global batch).
    virtual float runBatch(const int* order, int pos) = 0;
    // A continued run passes over the batches its state file's epoch had trained already; tasks whose batches
    // come from a loader take them, so the loader stays in step.
    virtual void skipBatch(const int* order, int pos) {
        (void)order;
        (void)pos;
    }
    virtual void endEpoch() {}
    virtual void release() {}
};

// Shuffles, steps, logs, saves every saveIterNum iterations and stops at maxIterNum or after the first
// epoch whose mean loss is below minStopError. n: number of samples. With a team every process walks the
// same order and batches of shareCount x batchNum samples, training on its share of each; share 0 alone
// logs and saves.
void runEpochLoop(Network* network, NetType netType, int n, EpochTask& task);
