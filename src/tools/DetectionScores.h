#pragma once
// Mean average precision of detections, three ways:
// - VOC 2007 at IoU 0.5: per class, every image's detections in falling score order; one that overlaps a
//   not yet matched truth box of its class by at least 0.5 (its best overlap) is a true positive, any other
//   a false positive; the average precision is the mean, over the recalls 0, 0.1, ..., 1, of the highest
//   precision at that recall or above (11 points).
// - VOC 2010 and later at IoU 0.5: the same hits; the area under the precision curve made non-increasing
//   (the highest precision at each recall or above), summed over every recall step (all points).
// - COCO style, mAP@[.5:.95]: at each IoU threshold 0.5, 0.55, ..., 0.95 a detection (in falling score order
//   within its image) takes the best-overlapping truth box of its class that is not yet taken at that
//   threshold, when the overlap reaches it; the average precision of a threshold is the mean of the highest
//   precision at recall r or above over r = 0, 0.01, ..., 1 (101 points); the figure is the mean over the
//   ten thresholds, then over the classes.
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
    // Each -1 for a class without truth boxes; the means are over the classes with truth boxes.
    double averagePrecision(int cls) const;          // VOC 2007, 11 points
    double allPointPrecision(int cls) const;         // VOC 2010+, all points
    double cocoPrecision(int cls) const;             // COCO style, IoU 0.5 ... 0.95, 101 points
    double meanAveragePrecision() const;
    double meanAllPointPrecision() const;
    double meanCocoPrecision() const;
    void print(FILE* out, const std::vector<std::string>& names) const;

    static constexpr int kCocoThresholds = 10;  // IoU 0.5, 0.55, ..., 0.95

private:
    struct Scored {
        float mScore;
        bool mHit;                        // VOC matching at IoU 0.5
        bool mCocoHits[kCocoThresholds];  // COCO matching at each threshold
    };
    // Precision and recall after each detection of the class in falling score order, by the hit flag hitOf.
    template <class HitOf>
    void curve(int cls, const HitOf& hitOf, std::vector<double>* precision, std::vector<double>* recall) const;
    double meanOverClasses(double (DetectionScores::*ap)(int) const) const;
    int mClassNum;
    std::vector<long long> mTruthCount;          // per class
    std::vector<std::vector<Scored>> mDetections;  // per class
    int mImages = 0;
};
