/*
 * Scores detections against labelled boxes. addImage settles hit or miss as each image arrives and
 * stores only the score and those verdicts per class, so the images need not be kept. The average
 * precisions are computed on demand: curve orders one class's stored detections and turns one kind
 * of verdict into precision and recall, which the three measures then summarise differently.
 * Classes count from 1, so slot 0 of the per-class vectors stays empty. boxIou and
 * suppressOverlaps work on plain boxes and keep no state.
 */
#include "tools/DetectionScores.h"

#include <algorithm>

float boxIou(const float* a, const float* b) {
    float left = std::max(a[0] - a[2] / 2, b[0] - b[2] / 2), right = std::min(a[0] + a[2] / 2, b[0] + b[2] / 2);
    float top = std::max(a[1] - a[3] / 2, b[1] - b[3] / 2), bottom = std::min(a[1] + a[3] / 2, b[1] + b[3] / 2);
    // Boxes that only touch count as apart. Leaving here also keeps two empty boxes from reaching
    // the division with a zero union.
    if (right <= left || bottom <= top) return 0.f;
    float both = (right - left) * (bottom - top);
    // The shared area is in both products, so it is taken off once. Two 0.2 x 0.2 boxes shifted by
    // 0.1 in x share 0.02 of a union of 0.06, giving about 0.333.
    return both / (a[2] * a[3] + b[2] * b[3] - both);
}

// Greedy suppression: boxes are visited from the highest score down, and one is dropped when a
// kept box of its own class overlaps it by more than iouLimit. A dropped box suppresses nothing
// itself. keep limits the total over all classes, not the number per class.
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

// Must be called once per image with all its detections, since the record of which truths are
// already claimed lives only for the call. Detections claim truths in order of falling score, so
// of two boxes on one object the better scored gets the hit.
void DetectionScores::addImage(const DetectionSample& truth, const std::vector<DetectedBox>& detections) {
    mImages += 1;
    const size_t truthCount = static_cast<size_t>(truth.mCount);
    std::vector<bool> matched(truthCount, false);
    std::vector<std::vector<bool>> taken(kCocoThresholds, std::vector<bool>(truthCount, false));
    // Truths of classes outside 1 ... mClassNum are not counted, and as detections of such classes
    // are skipped below, they can not be matched either.
    for (int t = 0; t < truth.mCount; ++t)
        if (truth.mClasses[t] >= 1 && truth.mClasses[t] <= mClassNum)
            mTruthCount[static_cast<size_t>(truth.mClasses[t])] += 1;
    std::vector<DetectedBox> ordered = detections;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const DetectedBox& x, const DetectedBox& y) { return x.mScore > y.mScore; });
    std::vector<float> overlap(truthCount);
    for (const DetectedBox& d : ordered) {
        if (d.mClass < 1 || d.mClass > mClassNum) continue;
        int best = -1;
        float bestIou = 0.f;
        for (int t = 0; t < truth.mCount; ++t) {
            // Kept for all truths because the loop over the thresholds below reuses the same
            // overlaps.
            overlap[static_cast<size_t>(t)] = truth.mClasses[t] == d.mClass ? boxIou(d.mBox, truth.mBoxes + 4 * t) : 0.f;
            if (overlap[static_cast<size_t>(t)] > bestIou) {
                bestIou = overlap[static_cast<size_t>(t)];
                best = t;
            }
        }
        Scored scored{d.mScore, false, {}};
        // Only the truth with the largest overlap is considered: if an earlier detection has
        // claimed it, this one is a miss even when another truth also overlaps by 0.5 or more.
        scored.mHit = best >= 0 && bestIou >= 0.5f && !matched[static_cast<size_t>(best)];
        if (scored.mHit) matched[static_cast<size_t>(best)] = true;
        for (int k = 0; k < kCocoThresholds; ++k) {
            const double threshold = 0.5 + 0.05 * k;
            int pick = -1;
            for (int t = 0; t < truth.mCount; ++t) {
                const size_t u = static_cast<size_t>(t);
                // Unlike the verdict above, a claimed truth is passed over and the best unclaimed
                // one is taken. Each threshold has its own claims: an overlap of 0.72 can hit at
                // 0.5 to 0.7 and misses from 0.75 on, leaving that truth free there for a later
                // detection.
                if (taken[static_cast<size_t>(k)][u] || truth.mClasses[t] != d.mClass || overlap[u] < threshold) continue;
                if (pick < 0 || overlap[u] > overlap[static_cast<size_t>(pick)]) pick = t;
            }
            scored.mCocoHits[k] = pick >= 0;
            if (pick >= 0) taken[static_cast<size_t>(k)][static_cast<size_t>(pick)] = true;
        }
        mDetections[static_cast<size_t>(d.mClass)].push_back(scored);
    }
}

// hitOf chooses which stored verdict counts as a hit. Callers rule out a class without truths
// first, as recall divides by their number. With four truths and the verdicts hit, miss, hit the
// precision runs 1, 0.5, 0.667 and the recall 0.25, 0.25, 0.5.
template <class HitOf>
void DetectionScores::curve(int cls, const HitOf& hitOf, std::vector<double>* precision,
                            std::vector<double>* recall) const {
    const long long truth = mTruthCount[static_cast<size_t>(cls)];
    // Sorted as a copy: the stored detections are in order of arrival, image after image, and this
    // method is const.
    std::vector<Scored> ordered = mDetections[static_cast<size_t>(cls)];
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Scored& x, const Scored& y) { return x.mScore > y.mScore; });
    long long hits = 0;
    for (size_t i = 0; i < ordered.size(); ++i) {
        hits += hitOf(ordered[i]) ? 1 : 0;
        precision->push_back(static_cast<double>(hits) / static_cast<double>(i + 1));
        recall->push_back(static_cast<double>(hits) / static_cast<double>(truth));
    }
}

namespace {

// The mean over the recalls 0, 1/(points - 1), ..., 1 of the highest precision at that recall or above.
double interpolatedPrecision(const std::vector<double>& precision, const std::vector<double>& recall, int points) {
    double sum = 0.0;
    for (int step = 0; step < points; ++step) {
        const double at = static_cast<double>(step) / (points - 1);
        double best = 0.0;
        for (size_t i = 0; i < precision.size(); ++i)
            if (recall[i] >= at - 1e-12) best = std::max(best, precision[i]);
        sum += best;
    }
    return sum / points;
}

}  // namespace

// Returns -1 for a class without truths, which meanOverClasses leaves out; a class with truths but
// no detections gets 0 and does lower the mean. For precision 1, 0.5, 0.667 at recall 0.25, 0.25,
// 0.5, three steps take 1, three take 0.667 and five take 0: about 0.455.
double DetectionScores::averagePrecision(int cls) const {
    if (mTruthCount[static_cast<size_t>(cls)] == 0) return -1.0;
    std::vector<double> precision, recall;
    curve(cls, [](const Scored& s) { return s.mHit; }, &precision, &recall);
    return interpolatedPrecision(precision, recall, 11);
}

double DetectionScores::allPointPrecision(int cls) const {
    if (mTruthCount[static_cast<size_t>(cls)] == 0) return -1.0;
    std::vector<double> precision, recall;
    curve(cls, [](const Scored& s) { return s.mHit; }, &precision, &recall);
    // The precision made non-increasing from the right, then the area over every step of the recall.
    for (size_t i = precision.size(); i-- > 1;) precision[i - 1] = std::max(precision[i - 1], precision[i]);
    // Only a hit raises the recall, so misses add no area. Precision 1, 0.5, 0.667 at recall 0.25,
    // 0.25, 0.5 becomes 1, 0.667, 0.667 and gives 0.25 * 1 + 0.25 * 0.667, about 0.417.
    double area = 0.0, previous = 0.0;
    for (size_t i = 0; i < precision.size(); ++i) {
        area += (recall[i] - previous) * precision[i];
        previous = recall[i];
    }
    return area;
}

double DetectionScores::cocoPrecision(int cls) const {
    if (mTruthCount[static_cast<size_t>(cls)] == 0) return -1.0;
    double sum = 0.0;
    for (int k = 0; k < kCocoThresholds; ++k) {
        std::vector<double> precision, recall;
        curve(cls, [k](const Scored& s) { return s.mCocoHits[k]; }, &precision, &recall);
        sum += interpolatedPrecision(precision, recall, 101);
    }
    return sum / kCocoThresholds;
}

// Takes the measure as a member pointer so that the three means share one rule for absent classes:
// a negative value enters neither the sum nor the count. If no class has truths the result is 0,
// not -1.
double DetectionScores::meanOverClasses(double (DetectionScores::*ap)(int) const) const {
    double sum = 0.0;
    int counted = 0;
    for (int k = 1; k <= mClassNum; ++k) {
        double value = (this->*ap)(k);
        if (value < 0.0) continue;
        sum += value;
        ++counted;
    }
    return counted > 0 ? sum / counted : 0.0;
}

double DetectionScores::meanAveragePrecision() const { return meanOverClasses(&DetectionScores::averagePrecision); }
double DetectionScores::meanAllPointPrecision() const { return meanOverClasses(&DetectionScores::allPointPrecision); }
double DetectionScores::meanCocoPrecision() const { return meanOverClasses(&DetectionScores::cocoPrecision); }

void DetectionScores::print(FILE* out, const std::vector<std::string>& names) const {
    fprintf(out, "images %d, classes %d\n", mImages, mClassNum);
    fprintf(out, "mAP@0.5 %.6f (VOC 2007, 11 points)\n", meanAveragePrecision());
    fprintf(out, "mAP@0.5 %.6f (VOC 2010, all points)\n", meanAllPointPrecision());
    fprintf(out, "mAP@[.5:.95] %.6f (COCO style, 101 points)\n", meanCocoPrecision());
    fprintf(out, "class name                 AP   truth  detections     AP_all  AP_50:95\n");
    // Shows the -1 of a class without truths as a dash, so it can not be mistaken for a real
    // precision of 0.
    auto figure = [](double value) {
        char text[32];
        if (value < 0.0) snprintf(text, sizeof(text), "-");
        else snprintf(text, sizeof(text), "%.6f", value);
        return std::string(text);
    };
    for (int k = 1; k <= mClassNum; ++k) {
        std::string name = k - 1 < static_cast<int>(names.size()) ? names[static_cast<size_t>(k - 1)] : "-";
        fprintf(out, "%5d %-12s %9s %7lld %11zu %10s %9s\n", k, name.c_str(), figure(averagePrecision(k)).c_str(),
                truthCount(k), mDetections[static_cast<size_t>(k)].size(), figure(allPointPrecision(k)).c_str(),
                figure(cocoPrecision(k)).c_str());
    }
}
