#pragma once
// Element bodies of the one-stage detection heads: box overlap, the regression loss and the three steps
// that choose boxes (first matching rule, second matching rule, background losses). Tables hold
// kBoxRecordLength floats per default box (backend/DefaultBoxRecord.h); a truth box is 4 floats.
#include <math.h>

#include "backend/DefaultBoxRecord.h"
#include "backend/HostDevice.h"
#include "backend/kernels/SoftmaxKernels.h"

HOST_DEVICE inline float largerOf(float a, float b) { return a > b ? a : b; }
HOST_DEVICE inline float smallerOf(float a, float b) { return a < b ? a : b; }

// Intersection over union of two boxes given as centre x, centre y, width, height; 0 when they do not
// overlap (touching edges included). Plain comparisons instead of fmaxf / fminf: boxes are finite, and the
// comparisons stay inline in the table scans.
HOST_DEVICE inline float boxIou(const float* a, const float* b) {
    float left = largerOf(a[0] - a[2] * 0.5f, b[0] - b[2] * 0.5f);
    float right = smallerOf(a[0] + a[2] * 0.5f, b[0] + b[2] * 0.5f);
    float top = largerOf(a[1] - a[3] * 0.5f, b[1] - b[3] * 0.5f);
    float bottom = smallerOf(a[1] + a[3] * 0.5f, b[1] + b[3] * 0.5f);
    float iw = right - left;
    float ih = bottom - top;
    float inter = iw <= 0.0f || ih <= 0.0f ? 0.0f : iw * ih;
    return inter / (a[2] * a[3] + b[2] * b[3] - inter);
}

HOST_DEVICE inline float smoothL1(float x) { return fabsf(x) < 1.0f ? 0.5f * x * x : fabsf(x) - 0.5f; }

HOST_DEVICE inline float smoothL1Grad(float x) {
    if (fabsf(x) < 1.0f) return x;
    return x < 0.0f ? -1.0f : 1.0f;
}

// First rule, thread t of its single block: scans boxes [t * slice, (t + 1) * slice) below boxCount, skips
// those whose state is mark and keeps the first box of largest IOU with the truth box (start -1, box -1).
HOST_DEVICE inline void ssdFirstRuleScanKernel(int t, const float* table, const float* truth, int boxCount,
                                               int slice, float mark, float* iouValue, int* maxLocation) {
    float best = -1.0f;
    int bestBox = -1;
    int end = (t + 1) * slice < boxCount ? (t + 1) * slice : boxCount;
    for (int b = t * slice; b < end; ++b) {
        const float* record = table + b * kBoxRecordLength;
        if (record[kBoxState] == mark) continue;
        float iou = boxIou(record + kBoxX, truth);
        if (iou > best) {
            best = iou;
            bestBox = b;
        }
    }
    iouValue[t] = best;
    maxLocation[t] = bestBox;
}

// One halving step of the first rule's combination: thread t < half takes thread t + half's result when
// it is larger, or equal with a lower box number. Halving pairs slices out of order (thread 1 meets thread
// 9 before thread 3), so the box number, not the thread, decides ties: equal IOUs resolve to the lowest box.
HOST_DEVICE inline void ssdFirstRuleCombineKernel(int t, int half, float* iouValue, int* maxLocation) {
    const float other = iouValue[t + half];
    const int otherBox = maxLocation[t + half];
    if (other > iouValue[t] || (other == iouValue[t] && otherBox >= 0 && otherBox < maxLocation[t])) {
        iouValue[t] = other;
        maxLocation[t] = otherBox;
    }
}

// Second rule, one default box b: a box not yet marked takes the truth box of largest IOU, when that IOU is
// at least 0.5 (a later truth box wins a tie).
HOST_DEVICE inline void ssdSecondRuleKernel(int b, float* table, const float* truths, int truthCount, float mark) {
    float* record = table + b * kBoxRecordLength;
    if (record[kBoxState] == mark) return;
    float best = 0.5f;
    int bestTruth = -1;
    for (int g = 0; g < truthCount; ++g) {
        float iou = boxIou(record + kBoxX, truths + 4 * g);
        if (iou >= best) {
            best = iou;
            bestTruth = g;
        }
    }
    if (bestTruth < 0) return;
    record[kBoxState] = mark;
    record[kBoxIou] = best;
    record[kBoxTruth] = static_cast<float>(bestTruth);
}

// Background loss of default box b for hard negative mining: positives get loss -1 and box -1, so that they
// sort behind every candidate; other boxes their number and the loss of calling them class 0.
HOST_DEVICE inline void computeNegativeSampleKernel(int b, const float* table, const float* predictions,
                                                    float* losses, float* boxes, int lossType, float positive,
                                                    int classCount, float scale) {
    const float* record = table + b * kBoxRecordLength;
    if (record[kBoxState] == positive) {
        losses[b] = -1.0f;
        boxes[b] = -1.0f;
        return;
    }
    boxes[b] = static_cast<float>(b);
    const float* scores = predictions + static_cast<int>(record[kBoxOffset]) + 4;
    losses[b] = softmaxLogitLossKernel(lossType, scores, classCount, 0, scale);
}
