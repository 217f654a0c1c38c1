#pragma once
// Choosing the boxes one image trains: truth boxes matched to default boxes (two rules), the positives'
// class losses, and hard negative mining. Tables hold boxCount records (backend/DefaultBoxRecord.h);
// predictions are one image's boxCount x (classCount + 4) values. The positive and negative lines are
// printed for `image`.
#include "data/DetectionSample.h"

// Clears the IOU, spare, class-loss and state fields of every box before an image is matched.
void clearBoxStates(float* table, int boxCount);

// First rule: each truth box in list order takes the default box of largest IOU among those not matched
// yet (equal IOUs: the lowest box number), so every truth box gets its own box. A truth box that finds no
// box left (every one is matched already) is skipped.
void matchBestBoxes(float* table, int boxCount, const DetectionSample& truth);

// Second rule: every other box whose largest IOU with a truth box is at least 0.5 is matched to it.
void matchAboveThreshold(float* table, int boxCount, const DetectionSample& truth);

// Every matched box, in increasing number, becomes positive with the class loss of its truth box's class;
// prints its line. Returns the number of positives.
int takePositives(float* table, int boxCount, const float* predictions, const DetectionSample& truth,
                  int classCount, int lossType, int image);

// Negatives an image takes: three per positive, or keepTopMatchNum when it has none.
int negativeLimit(int positives, int keepTopMatchNum);

// Hard negative mining: the limit boxes that are not positive and have the largest loss of being called
// background become negative (class loss stored, line printed). losses and boxes are boxCount scratch
// floats. Returns the number of negatives (fewer than limit only when the image has fewer candidates).
int mineHardNegatives(float* table, int boxCount, const float* predictions, int classCount, int lossType,
                      int limit, float* losses, float* boxes, int image);
