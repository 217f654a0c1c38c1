/*
 * Counts pixels in a square confusion matrix, with the true class as row and the predicted class
 * as column, and derives accuracy and intersection over union from it.
 */
#include "tools/SegmentScores.h"

SegmentScores::SegmentScores(int classCount)
    : mClasses(classCount), mConfusion(static_cast<size_t>(classCount) * classCount, 0) {}

void SegmentScores::add(int trueClass, int predicted) {
    // Classes outside the range count as class 0, which keeps the index inside the matrix and the
    // pixel in the total.
    if (trueClass < 0 || trueClass >= mClasses) trueClass = 0;
    if (predicted < 0 || predicted >= mClasses) predicted = 0;
    mConfusion[static_cast<size_t>(trueClass) * mClasses + predicted] += 1;
    mPixels += 1;
}

double SegmentScores::pixelAccuracy() const {
    long long hits = 0;
    for (int k = 0; k < mClasses; ++k) hits += mConfusion[static_cast<size_t>(k) * mClasses + k];
    return mPixels > 0 ? static_cast<double>(hits) / static_cast<double>(mPixels) : 0.0;
}

double SegmentScores::iou(int k) const {
    auto cell = [this](int t, int p) { return mConfusion[static_cast<size_t>(t) * mClasses + p]; };
    long long both = cell(k, k);
    // The loop adds the diagonal cell twice, once by row and once by column, so one is taken off
    // beforehand. With 6 hits, a row sum of 8 and a column sum of 9, the union is 11.
    long long either = -both;
    for (int j = 0; j < mClasses; ++j) either += cell(k, j) + cell(j, k);
    return either > 0 ? static_cast<double>(both) / static_cast<double>(either) : -1.0;
}

double SegmentScores::meanIou() const {
    double sum = 0.0;
    int counted = 0;
    for (int k = 0; k < mClasses; ++k) {
        double value = iou(k);
        // A class found in neither truth nor predictions is left out of the mean, while one that
        // occurs but is never hit counts as 0.
        if (value < 0.0) continue;
        sum += value;
        ++counted;
    }
    return counted > 0 ? sum / counted : 0.0;
}

void SegmentScores::print(FILE* out) const {
    fprintf(out, "pixels %lld, classes %d\n", mPixels, mClasses);
    fprintf(out, "pixel accuracy %.6f\n", pixelAccuracy());
    fprintf(out, "mean IoU %.6f\n", meanIou());
    fprintf(out, "class       IoU\n");
    for (int k = 0; k < mClasses; ++k) {
        double value = iou(k);
        if (value < 0.0)
            fprintf(out, "%5d %9s\n", k, "-");
        else
            fprintf(out, "%5d %9.6f\n", k, value);
    }
}
