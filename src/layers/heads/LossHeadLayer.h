#pragma once
// The layer that ends a network: it takes the batch's targets before the forward pass, makes its input delta
// from them in the backward pass, and reports the batch's loss. The training step talks to every head
// through this interface only.
#include "data/DetectionSample.h"
#include "layers/VexFatherLayer.h"

// What one batch hands to its head; each task fills the field its head reads, for mCount samples.
struct BatchTargets {
    const int* mLabels = nullptr;                // classification: one class per sample, 1-based
    const float* mLabelMaps = nullptr;           // segmentation: one class map per sample at the head's size
    const float* mRows = nullptr;                // regression: mCount rows of the head's output channel count
    const DetectionSample* mDetections = nullptr;  // detection: one record per image, pointers taken over
    int mCount = 0;
};

class LossHeadLayer : public VexFatherLayer {
public:
    // Before forward: this batch's targets (the head copies what it keeps; the arrays stay the caller's).
    virtual void takeTargets(const BatchTargets& targets) = 0;
    // After backward: the loss the iteration reports.
    virtual float batchLoss() const = 0;
};
