#pragma once
// The figures of a segmentation evaluation, gathered pixel by pixel: pixel accuracy, the intersection over
// union of every class and their mean over the classes that occur (in the labels or the predictions).
#include <cstdio>
#include <vector>

class SegmentScores {
public:
    explicit SegmentScores(int classCount);
    void add(int trueClass, int predicted);  // 0-based; a class outside 0 ... C-1 counts as class 0

    long long pixels() const { return mPixels; }
    double pixelAccuracy() const;
    double iou(int k) const;  // -1 for a class that occurs nowhere
    double meanIou() const;
    void print(FILE* out) const;

private:
    int mClasses;
    std::vector<long long> mConfusion;  // true x predicted
    long long mPixels = 0;
};
