#include "backend/DetectionRoutines.h"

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

FirstRuleResult ssdFirstRule(float* table, int boxCount, const float* truthBox) {
    float iouValue[kFirstRuleThreads];
    int maxLocation[kFirstRuleThreads];
    const int slice = (boxCount + kFirstRuleThreads - 1) / kFirstRuleThreads;
    const float mark = static_cast<float>(kBoxMatched);
    launchFixed(kFirstRuleThreads, [&](int t) {
        ssdFirstRuleScanKernel(t, table, truthBox, boxCount, slice, mark, iouValue, maxLocation);
    });
    for (int half = kFirstRuleThreads / 2; half >= 1; half /= 2) {
        for (int t = 0; t < half; ++t) ssdFirstRuleCombineKernel(t, half, iouValue, maxLocation);
    }
    FirstRuleResult result{iouValue[0], maxLocation[0]};
    if (result.mBox >= 0) table[result.mBox * kBoxRecordLength + kBoxState] = mark;
    return result;
}

void ssdSecondRule(float* table, int boxCount, const float* truthBoxes, int truthCount) {
    const float mark = static_cast<float>(kBoxMatched);
    launchFixed(boxCount, [=](int b) { ssdSecondRuleKernel(b, table, truthBoxes, truthCount, mark); });
}

void computeNegativeSample(const float* table, int boxCount, const float* predictions, int classCount,
                           int lossType, float* losses, float* boxes) {
    const float positive = static_cast<float>(kBoxPositive);
    launchFixed(boxCount, [=](int b) {
        computeNegativeSampleKernel(b, table, predictions, losses, boxes, lossType, positive, classCount, 1.0f);
    });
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
