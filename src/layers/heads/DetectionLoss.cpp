/*
 * Turns the boxes that matching marked positive or negative into an image's loss and input delta.
 * detectionImageLoss runs first, because it stores in the table the regression errors that
 * detectionImageDelta reads. The delta step overwrites raw class scores with probabilities, so it
 * may run once per set of predictions.
 */
#include "layers/heads/DetectionLoss.h"

#include <cmath>

#include "backend/DefaultBoxRecord.h"
#include "backend/DetectionRoutines.h"
#include "layers/heads/Softmax.h"

namespace {
// Encoding scales of x, y, w, h.
const float kVariance[4] = {0.1f, 0.1f, 0.2f, 0.2f};

// The table keeps whole numbers as floats, which is exact up to 2^24, so the cast gives back the
// stored number.
int intField(const float* record, int field) { return static_cast<int>(record[field]); }

bool isChosen(int state) { return state == kBoxPositive || state == kBoxNegative; }
}  // namespace

// A truth centre 0.55 against a box at 0.5 of size 0.2 gives 0.05 / 0.2 = 0.25, then 0.25 / 0.1 =
// 2.5.
float encodeCentre(float truth, float box, float boxSize) { return ((truth - box) / boxSize) / kVariance[0]; }

// Both sizes must be positive for the logarithm to be finite. A truth box twice as wide as the
// default box gives 0.693 / 0.2, about 3.47.
float encodeSize(float truth, float box) {
    float ratio = truth / box;
    return static_cast<float>(std::log(static_cast<double>(ratio))) / kVariance[2];
}

float detectionImageLoss(float* table, int boxCount, const float* predictions, const DetectionSample& truth) {
    float classSum = 0.0f;
    int chosen = 0;
    float regressionSum = 0.0f;
    int positives = 0;
    for (int b = 0; b < boxCount; ++b) {
        float* record = table + static_cast<long long>(b) * kBoxRecordLength;
        const int state = intField(record, kBoxState);
        if (!isChosen(state)) continue;
        classSum += record[kBoxClassLoss];
        ++chosen;
        // Negatives add a class loss but have no truth box, so their kBoxTruth must not be used as
        // an index.
        if (state != kBoxPositive) continue;
        const float* g = truth.mBoxes + 4 * intField(record, kBoxTruth);
        const float* p = predictions + intField(record, kBoxOffset);
        float* error = record + kBoxError;
        error[0] = p[0] - encodeCentre(g[0], record[kBoxX], record[kBoxW]);
        error[1] = p[1] - encodeCentre(g[1], record[kBoxY], record[kBoxH]);
        error[2] = p[2] - encodeSize(g[2], record[kBoxW]);
        error[3] = p[3] - encodeSize(g[3], record[kBoxH]);
        regressionSum += ((smoothL1Loss(error[0]) + smoothL1Loss(error[1])) + smoothL1Loss(error[2])) + smoothL1Loss(error[3]);
        ++positives;
    }
    // The two parts have different divisors: with 2 positives and 6 negatives the class sum is
    // divided by 8 and the regression sum by 2. With no such box the sum is 0 and is kept, which
    // avoids 0 / 0.
    float classPart = chosen > 0 ? classSum / static_cast<float>(chosen) : classSum;
    float regressionPart = positives > 0 ? regressionSum / static_cast<float>(positives) : regressionSum;
    return classPart + regressionPart;
}

void detectionImageDelta(const float* table, int boxCount, float* predictions, float* delta,
                         const DetectionSample& truth, int classCount, int lossType, int posCount, int negCount) {
    for (int b = 0; b < boxCount; ++b) {
        const float* record = table + static_cast<long long>(b) * kBoxRecordLength;
        const int state = intField(record, kBoxState);
        if (!isChosen(state)) continue;
        const int offset = intField(record, kBoxOffset);
        float* probs = predictions + offset + 4;
        float* classDelta = delta + offset + 4;
        // softmaxLossDelta below is given probabilities, so the whole class vector is converted
        // before the loop over j.
        softmaxInPlace(probs, classCount);
        const bool positive = state == kBoxPositive;
        const int t = positive ? truth.mClasses[intField(record, kBoxTruth)] : 0;
        // The class delta is normalised by the box's own kind (positives by their count, negatives by
        // theirs), while the printed loss divides the class losses by all chosen boxes together: the two
        // differ on purpose, and the delta is the derivative of the per-kind objective.
        const float n = static_cast<float>(positive ? posCount : negCount);
        // n is at least 1 as long as posCount and negCount agree with the table, since the box at
        // hand is one of those counted.
        for (int j = 0; j < classCount; ++j)
            classDelta[j] = softmaxLossDelta(lossType, j, t, probs[t], probs[j], 1.0f) / n;
        if (!positive) continue;
        for (int q = 0; q < 4; ++q) delta[offset + q] = smoothL1LossGrad(record[kBoxError + q]) / static_cast<float>(posCount);
    }
}
