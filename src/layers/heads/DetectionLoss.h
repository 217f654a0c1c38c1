#pragma once
// Loss and input delta of one detection image from its chosen boxes (states positive and negative in the
// table, backend/DefaultBoxRecord.h). predictions are one image's boxCount x (classCount + 4) values.
#include "data/DetectionSample.h"

// The regression target of one coordinate pair: where the truth box lies relative to the default box, in
// units of the encoding scales 0.1 (centre) and 0.2 (size).
float encodeCentre(float truth, float box, float boxSize);  // ((truth - box) / boxSize) / 0.1
float encodeSize(float truth, float box);                   // ln(truth / box) / 0.2, the logarithm in double

// The image's loss: the chosen boxes' mean class loss (their stored class losses over their count) plus
// the positives' smooth-L1 regression sum over the positives. Stores every positive's regression errors.
float detectionImageLoss(float* table, int boxCount, const float* predictions, const DetectionSample& truth);

// Writes the delta of every chosen box into delta (zero elsewhere, as the caller left it) and turns the
// chosen boxes' class scores in predictions into probabilities. Needs the errors detectionImageLoss stored.
void detectionImageDelta(const float* table, int boxCount, float* predictions, float* delta,
                         const DetectionSample& truth, int classCount, int lossType, int posCount, int negCount);
