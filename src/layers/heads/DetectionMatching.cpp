/*
 * Takes the default boxes of one image from unassigned to matched, then to positive, and picks
 * negatives from the rest. The calls belong in the order clearBoxStates, matchBestBoxes,
 * matchAboveThreshold, takePositives, mineHardNegatives, since each relies on the states left by
 * the ones before. The class scores must still be raw, not yet turned into probabilities.
 */
#include "layers/heads/DetectionMatching.h"

#include <cstdio>

#include "backend/DefaultBoxRecord.h"
#include "backend/DetectionRoutines.h"
#include "base/Fatal.h"
#include "layers/heads/Softmax.h"

namespace {
float* recordOf(float* table, int b) { return table + static_cast<long long>(b) * kBoxRecordLength; }
int intField(const float* record, int field) { return static_cast<int>(record[field]); }
}  // namespace

// Position, size and offset stay, so one table serves image after image. kBoxTruth also keeps its
// old value and means something only once a box has been matched again.
void clearBoxStates(float* table, int boxCount) {
    for (int b = 0; b < boxCount; ++b) {
        float* record = recordOf(table, b);
        record[kBoxIou] = 0.0f;
        record[kBoxSpare] = 0.0f;
        record[kBoxClassLoss] = 0.0f;
        record[kBoxState] = static_cast<float>(kBoxUnassigned);
    }
}

void matchBestBoxes(float* table, int boxCount, const DetectionSample& truth) {
    for (int g = 0; g < truth.mCount; ++g) {
        FirstRuleResult best = ssdFirstRule(table, boxCount, truth.mBoxes + 4 * g);
        if (best.mBox < 0) continue;  // no default box left for this truth box
        float* record = recordOf(table, best.mBox);
        // The box is marked before the next truth box searches, so two truth boxes cannot take the
        // same one.
        record[kBoxState] = static_cast<float>(kBoxMatched);
        record[kBoxTruth] = static_cast<float>(g);
        record[kBoxIou] = best.mIou;
    }
}

void matchAboveThreshold(float* table, int boxCount, const DetectionSample& truth) {
    // An image without truth boxes skips the rule, and its boxes all stay open to negative mining.
    if (truth.mCount > 0) ssdSecondRule(table, boxCount, truth.mBoxes, truth.mCount);
}

int takePositives(float* table, int boxCount, const float* predictions, const DetectionSample& truth,
                  int classCount, int lossType, int image) {
    int count = 0;
    for (int b = 0; b < boxCount; ++b) {
        float* record = recordOf(table, b);
        if (intField(record, kBoxState) != kBoxMatched) continue;
        const int g = intField(record, kBoxTruth);
        const int t = truth.mClasses[g];
        // A class outside 1 ... classCount - 1 would read another box's values as its score.
        if (t < 1 || t >= classCount)
            fatalError("image %d: truth box %d has class %d, outside 1 ... %d\r\n", image, g, t, classCount - 1);
        // The 4 regression values come first in a box's predictions. With 21 classes box 2 has
        // offset 2 x 25 = 50, so its scores are values 54 to 74.
        const float* scores = predictions + intField(record, kBoxOffset) + 4;
        record[kBoxClassLoss] = softmaxLogitLoss(lossType, scores, classCount, t, 1.0f);
        printf("%d DefaultBox %d is Positive! IOU is %f. LabIdex:%d lost:%f, conf(%d) is %f\r\n", image, b,
               record[kBoxIou], g, record[kBoxClassLoss], t, softmaxProb(scores, classCount, t));
        // The new state keeps this box out of the negatives and tells the loss that it has a
        // regression part.
        record[kBoxState] = static_cast<float>(kBoxPositive);
        ++count;
    }
    return count;
}

// 5 positives allow 15 negatives. An image with no positives still trains on the background
// through keepTopMatchNum boxes.
int negativeLimit(int positives, int keepTopMatchNum) { return positives > 0 ? 3 * positives : keepTopMatchNum; }

int mineHardNegatives(float* table, int boxCount, const float* predictions, int classCount, int lossType,
                      int limit, float* losses, float* boxes, int image) {
    // Fills two parallel arrays: losses[j] belongs to the box whose number is in boxes[j], and the
    // selection has to move both together.
    computeNegativeSample(table, boxCount, predictions, classCount, lossType, losses, boxes);
    // Only the first `limit` entries of the descending order are read: select them rather than sort all.
    selectLargestLosses(losses, boxes, boxCount, limit);
    int count = 0;
    // Both bounds are needed: limit can be larger than boxCount, and skipped entries do not count
    // towards it.
    for (int j = 0; j < boxCount && count < limit; ++j) {
        const int b = static_cast<int>(boxes[j]);
        if (b < 0) continue;  // positives sort to the end with loss -1
        float* record = recordOf(table, b);
        record[kBoxState] = static_cast<float>(kBoxNegative);
        // detectionImageLoss later sums this field for positives and negatives alike, so the mined
        // loss has to be stored here.
        record[kBoxClassLoss] = losses[j];
        const float* scores = predictions + intField(record, kBoxOffset) + 4;
        printf("%d Default Box is %d negative, confLoss is %f. conf(0):%f\r\n", image, b, losses[j],
               softmaxProb(scores, classCount, 0));
        ++count;
    }
    return count;
}
