#include "backend/DetectionRoutines.h"

#include "backend/DeviceRuntime.h"
#include "backend/Launch.h"
#include "backend/kernels/DetectionKernels.h"

namespace {
// The first rule runs as one block of this many threads, each scanning a contiguous slice of the table.
constexpr int kFirstRuleThreads = 256;

void swapPair(float* values, float* companions, int i, int j) {
    float v = values[i];
    values[i] = values[j];
    values[j] = v;
    float c = companions[i];
    companions[i] = companions[j];
    companions[j] = c;
}

// Short ranges are finished by insertion, which also keeps the recursion shallow on runs of equal values.
constexpr int kInsertionRange = 16;

void insertionSortDescending(float* values, float* companions, int lo, int hi) {
    for (int i = lo + 1; i <= hi; ++i) {
        for (int j = i; j > lo && values[j - 1] < values[j]; --j) swapPair(values, companions, j - 1, j);
    }
}
// Hoare partition of [lo, hi] around its middle value, descending: afterwards [lo, j] holds values at least
// the pivot, [i, hi] values at most the pivot, and anything between equals it.
void partitionDescending(float* values, float* companions, int lo, int hi, int* iOut, int* jOut) {
    const float pivot = values[lo + (hi - lo) / 2];
    int i = lo;
    int j = hi;
    while (i <= j) {
        while (values[i] > pivot) ++i;
        while (values[j] < pivot) --j;
        if (i <= j) {
            swapPair(values, companions, i, j);
            ++i;
            --j;
        }
    }
    *iOut = i;
    *jOut = j;
}
}  // namespace

// The routines take their per-thread results and copies of the truth boxes (which may be host records) from
// the routine scratch, so a device launch reaches everything it reads and writes.
FirstRuleResult ssdFirstRule(float* table, int boxCount, const float* truthBox) {
    char* scratch = static_cast<char*>(routineScratch(kFirstRuleThreads * (sizeof(float) + sizeof(int)) + 4 * sizeof(float)));
    float* iouValue = reinterpret_cast<float*>(scratch);
    int* maxLocation = reinterpret_cast<int*>(scratch + kFirstRuleThreads * sizeof(float));
    float* truth = reinterpret_cast<float*>(scratch + kFirstRuleThreads * (sizeof(float) + sizeof(int)));
    for (int q = 0; q < 4; ++q) truth[q] = truthBox[q];
    const int slice = (boxCount + kFirstRuleThreads - 1) / kFirstRuleThreads;
    const float mark = static_cast<float>(kBoxMatched);
    launchFixed(kFirstRuleThreads, [=] HOST_DEVICE(int t) {
        ssdFirstRuleScanKernel(t, table, truth, boxCount, slice, mark, iouValue, maxLocation);
    });
    for (int half = kFirstRuleThreads / 2; half >= 1; half /= 2) {
        for (int t = 0; t < half; ++t) ssdFirstRuleCombineKernel(t, half, iouValue, maxLocation);
    }
    FirstRuleResult result{iouValue[0], maxLocation[0]};
    if (result.mBox >= 0) table[result.mBox * kBoxRecordLength + kBoxState] = mark;
    return result;
}

void ssdSecondRule(float* table, int boxCount, const float* truthBoxes, int truthCount) {
    if (truthCount <= 0) return;
    float* truth = static_cast<float*>(routineScratch(4LL * truthCount * sizeof(float)));
    for (int q = 0; q < 4 * truthCount; ++q) truth[q] = truthBoxes[q];
    const float mark = static_cast<float>(kBoxMatched);
    launchFixed(boxCount, [=] HOST_DEVICE(int b) { ssdSecondRuleKernel(b, table, truth, truthCount, mark); });
}

void computeNegativeSample(const float* table, int boxCount, const float* predictions, int classCount,
                           int lossType, float* losses, float* boxes) {
    if (boxCount <= 0) return;
    // The two result arrays are the caller's host arrays: written in the scratch, then copied out.
    float* results = static_cast<float*>(routineScratch(2LL * boxCount * sizeof(float)));
    float* lossOut = results;
    float* boxOut = results + boxCount;
    const float positive = static_cast<float>(kBoxPositive);
    launchFixed(boxCount, [=] HOST_DEVICE(int b) {
        computeNegativeSampleKernel(b, table, predictions, lossOut, boxOut, lossType, positive, classCount, 1.0f);
    });
    for (int b = 0; b < boxCount; ++b) {
        losses[b] = lossOut[b];
        boxes[b] = boxOut[b];
    }
}

float smoothL1Loss(float x) { return smoothL1(x); }

float smoothL1LossGrad(float x) { return smoothL1Grad(x); }

float scoresLogitLoss(int type, const float* values, int count, int t, float scale) {
    return softmaxLogitLossKernel(type, values, count, t, scale);
}

void sortLossDescending(float* values, float* companions, int count) {
    int lo = 0;
    int hi = count - 1;
    // Recurse into the shorter side and loop on the longer one: the depth stays below log2(count).
    while (hi - lo >= kInsertionRange) {
        int i = 0;
        int j = 0;
        partitionDescending(values, companions, lo, hi, &i, &j);
        if (j - lo < hi - i) {
            sortLossDescending(values + lo, companions + lo, j - lo + 1);
            lo = i;
        } else {
            sortLossDescending(values + i, companions + i, hi - i + 1);
            hi = j;
        }
    }
    if (hi > lo) insertionSortDescending(values, companions, lo, hi);
}

void selectLargestLosses(float* values, float* companions, int count, int k) {
    if (k <= 0) return;
    if (k >= count) {
        sortLossDescending(values, companions, count);
        return;
    }
    // Quickselect: narrow [lo, hi] to the part that holds position k - 1 until every value before it is at
    // least as large as every value after it.
    int lo = 0;
    int hi = count - 1;
    const int target = k - 1;
    while (hi - lo >= kInsertionRange) {
        int i = 0;
        int j = 0;
        partitionDescending(values, companions, lo, hi, &i, &j);
        if (target <= j)
            hi = j;
        else if (target >= i)
            lo = i;
        else
            break;  // position k - 1 holds the pivot value, between the two parts
    }
    if (hi > lo) insertionSortDescending(values, companions, lo, hi);
    sortLossDescending(values, companions, k);
}
