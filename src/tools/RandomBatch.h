#pragma once
// One batch of random data of the network's configured shapes, with random targets for its loss head, and
// the training step on it layer by layer with each layer's forward, backward and update timed.
#include <vector>

#include "layers/heads/LossHeadLayer.h"

struct Network;

struct RandomBatch {
    std::vector<float> mInputs;   // the input layer's n x c x h x w, uniform in 0 ... 1
    std::vector<int> mLabels;     // classification heads: 1 ... C
    std::vector<float> mValues;   // regression rows in 0 ... 1, or segmentation class maps 0 ... C-1
    // detection: one truth box per image (centre, size inside the image) and its class 1 ... classNum
    std::vector<float> mBoxes;
    std::vector<int> mClasses;
    std::vector<DetectionSample> mRecords;
    BatchTargets targets() const;
};

// Fatal with a message when the network does not end in a loss head this build can feed.
RandomBatch makeRandomBatch(Network* network, unsigned int seed);

// Nanoseconds spent in one layer's slots during a step.
struct LayerStepTimes {
    double mForward = 0.0;   // forward and freeForwardBuf
    double mBackward = 0.0;  // backward and freeBackwardBuf
    double mUpdate = 0.0;    // updateWeight
};

// One training step on the batch (as the trainer's step: input, targets, forward, backward, update), adding
// each layer's times into times (one entry per layer of the network, in node order). Returns the step's
// nanoseconds.
double timedTrainingStep(Network* network, const RandomBatch& batch, std::vector<LayerStepTimes>* times);
