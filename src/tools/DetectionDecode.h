#pragma once
// The detections a one-stage head's input holds for one image: per default box the class probabilities (a
// softmax over the class scores, class 0 the background) and the box the four regression values place,
// decoded as the head encodes its targets (centre offsets in units of 0.1 of the box size, sizes as
// logarithms in units of 0.2).
#include <vector>

#include "tools/DetectionScores.h"

// predictions: boxCount x (classCount + 4) values; table: the head's default boxes (backend/DefaultBoxRecord.h
// records). Every (box, class >= 1) whose probability reaches minScore.
std::vector<DetectedBox> decodeDetections(const float* predictions, const float* table, int boxCount, int classCount,
                                          float minScore);
