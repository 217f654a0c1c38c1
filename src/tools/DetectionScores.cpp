#include "tools/DetectionScores.h"

#include <algorithm>

float boxIou(const float* a, const float* b) {
    float left = std::max(a[0] - a[2] / 2, b[0] - b[2] / 2), right = std::min(a[0] + a[2] / 2, b[0] + b[2] / 2);
    float top = std::max(a[1] - a[3] / 2, b[1] - b[3] / 2), bottom = std::min(a[1] + a[3] / 2, b[1] + b[3] / 2);
    if (right <= left || bottom <= top) return 0.f;
    float both = (right - left) * (bottom - top);
    return both / (a[2] * a[3] + b[2] * b[3] - both);
}

std::vector<DetectedBox> suppressOverlaps(std::vector<DetectedBox> boxes, float iouLimit, int keep) {
    std::stable_sort(boxes.begin(), boxes.end(),
                     [](const DetectedBox& x, const DetectedBox& y) { return x.mScore > y.mScore; });
    std::vector<DetectedBox> kept;
    for (const DetectedBox& box : boxes) {
        if (static_cast<int>(kept.size()) >= keep) break;
        bool covered = false;
        for (const DetectedBox& k : kept)
            if (k.mClass == box.mClass && boxIou(k.mBox, box.mBox) > iouLimit) covered = true;
        if (!covered) kept.push_back(box);
    }
    return kept;
}

DetectionScores::DetectionScores(int classNum)
    : mClassNum(classNum), mTruthCount(static_cast<size_t>(classNum) + 1, 0),
      mDetections(static_cast<size_t>(classNum) + 1) {}

void DetectionScores::addImage(const DetectionSample& truth, const std::vector<DetectedBox>& detections) {
    mImages += 1;
    std::vector<bool> matched(static_cast<size_t>(truth.mCount), false);
    for (int t = 0; t < truth.mCount; ++t)
        if (truth.mClasses[t] >= 1 && truth.mClasses[t] <= mClassNum)
            mTruthCount[static_cast<size_t>(truth.mClasses[t])] += 1;
    std::vector<DetectedBox> ordered = detections;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const DetectedBox& x, const DetectedBox& y) { return x.mScore > y.mScore; });
    for (const DetectedBox& d : ordered) {
        if (d.mClass < 1 || d.mClass > mClassNum) continue;
        int best = -1;
        float bestIou = 0.f;
        for (int t = 0; t < truth.mCount; ++t) {
            if (truth.mClasses[t] != d.mClass) continue;
            float iou = boxIou(d.mBox, truth.mBoxes + 4 * t);
            if (iou > bestIou) {
                bestIou = iou;
                best = t;
            }
        }
        bool hit = best >= 0 && bestIou >= 0.5f && !matched[static_cast<size_t>(best)];
        if (hit) matched[static_cast<size_t>(best)] = true;
        mDetections[static_cast<size_t>(d.mClass)].push_back({d.mScore, hit});
    }
}

double DetectionScores::averagePrecision(int cls) const {
    const long long truth = mTruthCount[static_cast<size_t>(cls)];
    if (truth == 0) return -1.0;
    std::vector<Scored> ordered = mDetections[static_cast<size_t>(cls)];
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Scored& x, const Scored& y) { return x.mScore > y.mScore; });
    std::vector<double> precision, recall;
    long long hits = 0;
    for (size_t i = 0; i < ordered.size(); ++i) {
        hits += ordered[i].mHit;
        precision.push_back(static_cast<double>(hits) / static_cast<double>(i + 1));
        recall.push_back(static_cast<double>(hits) / static_cast<double>(truth));
    }
    double sum = 0.0;
    for (int step = 0; step <= 10; ++step) {
        double best = 0.0;
        for (size_t i = 0; i < precision.size(); ++i)
            if (recall[i] >= step / 10.0 - 1e-12) best = std::max(best, precision[i]);
        sum += best;
    }
    return sum / 11.0;
}

double DetectionScores::meanAveragePrecision() const {
    double sum = 0.0;
    int counted = 0;
    for (int k = 1; k <= mClassNum; ++k) {
        double ap = averagePrecision(k);
        if (ap < 0.0) continue;
        sum += ap;
        ++counted;
    }
    return counted > 0 ? sum / counted : 0.0;
}

void DetectionScores::print(FILE* out, const std::vector<std::string>& names) const {
    fprintf(out, "images %d, classes %d\n", mImages, mClassNum);
    fprintf(out, "mAP@0.5 %.6f (VOC 2007, 11 points)\n", meanAveragePrecision());
    fprintf(out, "class name                 AP   truth  detections\n");
    for (int k = 1; k <= mClassNum; ++k) {
        std::string name = k - 1 < static_cast<int>(names.size()) ? names[static_cast<size_t>(k - 1)] : "-";
        double ap = averagePrecision(k);
        if (ap < 0.0)
            fprintf(out, "%5d %-12s %9s %7lld %11zu\n", k, name.c_str(), "-", truthCount(k),
                    mDetections[static_cast<size_t>(k)].size());
        else
            fprintf(out, "%5d %-12s %9.6f %7lld %11zu\n", k, name.c_str(), ap, truthCount(k),
                    mDetections[static_cast<size_t>(k)].size());
    }
}
