/*
 * Turns raw head output into scored boxes, one default box at a time, without suppressing
 * overlaps: one default box may yield a detection for several classes.
 */
#include "tools/DetectionDecode.h"

#include <cmath>

#include "backend/DefaultBoxRecord.h"

std::vector<DetectedBox> decodeDetections(const float* predictions, const float* table, int boxCount, int classCount,
                                          float minScore) {
    std::vector<DetectedBox> found;
    std::vector<double> probs(static_cast<size_t>(classCount));
    for (int b = 0; b < boxCount; ++b) {
        const float* p = predictions + static_cast<size_t>(b) * (classCount + 4);
        const float* box = table + static_cast<size_t>(b) * kBoxRecordLength;
        const float* scores = p + 4;
        double top = scores[0], sum = 0.0;
        for (int k = 1; k < classCount; ++k) top = std::max(top, static_cast<double>(scores[k]));
        // Subtracting the largest score keeps every exponent at or below 0, so exp can not
        // overflow; the factor cancels in the division by sum.
        for (int k = 0; k < classCount; ++k) sum += probs[static_cast<size_t>(k)] = std::exp(scores[k] - top);
        for (int k = 1; k < classCount; ++k) {
            float prob = static_cast<float>(probs[static_cast<size_t>(k)] / sum);
            if (prob < minScore) continue;
            DetectedBox d;
            d.mClass = k;
            d.mScore = prob;
            // A default box at x 0.5 with width 0.2 and regression values of 1 moves to 0.5 + 0.1
            // * 0.2 = 0.52 and widens to 0.2 * exp(0.2), about 0.244.
            d.mBox[0] = box[kBoxX] + p[0] * 0.1f * box[kBoxW];
            d.mBox[1] = box[kBoxY] + p[1] * 0.1f * box[kBoxH];
            d.mBox[2] = box[kBoxW] * std::exp(0.2f * p[2]);
            d.mBox[3] = box[kBoxH] * std::exp(0.2f * p[3]);
            found.push_back(d);
        }
    }
    return found;
}
