#pragma once
// Mean average precision of detections at IoU 0.5, the VOC 2007 way: per class, every image's detections
// in falling score order; one that overlaps a not yet matched truth box of its class by at least 0.5 (its
// best overlap) is a true positive, any other a false positive; the average precision is the mean, over the
// recalls 0, 0.1, ..., 1, of the highest precision at that recall or above (11 points).
#include <cstdio>
#include <string>
#include <vector>

#include "data/DetectionSample.h"

struct DetectedBox {
    int mClass = 0;        // 1-based, as in the samples
    float mScore = 0.f;
    float mBox[4] = {};    // centre x, centre y, width, height relative to the image
};

// Intersection over union of two boxes in centre-size form.
float boxIou(const float* a, const float* b);
// Keeps, per class, the boxes no higher-scoring box of that class overlaps by more than iouLimit, at most
// keep of them over all classes, in falling score order.
std::vector<DetectedBox> suppressOverlaps(std::vector<DetectedBox> boxes, float iouLimit, int keep);

class DetectionScores {
public:
    explicit DetectionScores(int classNum);  // classes 1 ... classNum
    void addImage(const DetectionSample& truth, const std::vector<DetectedBox>& detections);

    long long truthCount(int cls) const { return mTruthCount[static_cast<size_t>(cls)]; }
    double averagePrecision(int cls) const;  // -1 for a class without truth boxes
    double meanAveragePrecision() const;     // over the classes with truth boxes
    void print(FILE* out, const std::vector<std::string>& names) const;

private:
    struct Scored {
        float mScore;
        bool mHit;
    };
    int mClassNum;
    std::vector<long long> mTruthCount;          // per class
    std::vector<std::vector<Scored>> mDetections;  // per class
    int mImages = 0;
};
