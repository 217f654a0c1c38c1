// Mean average precision, overlap suppression and box decoding on hand-made boxes with known answers.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "backend/DefaultBoxRecord.h"
#include "tools/DetectionDecode.h"
#include "tools/DetectionScores.h"

namespace {

DetectedBox detection(int cls, float score, float x, float y, float w, float h) {
    DetectedBox d;
    d.mClass = cls;
    d.mScore = score;
    d.mBox[0] = x;
    d.mBox[1] = y;
    d.mBox[2] = w;
    d.mBox[3] = h;
    return d;
}

}  // namespace

TEST(DetectionScoresTest, BoxIouOfOverlappingDisjointAndEqualBoxes) {
    const float a[4] = {0.5f, 0.5f, 0.2f, 0.2f}, b[4] = {0.6f, 0.5f, 0.2f, 0.2f}, c[4] = {0.9f, 0.9f, 0.1f, 0.1f};
    EXPECT_NEAR(boxIou(a, b), 0.02f / 0.06f, 1e-6);  // 0.1 x 0.2 shared of 0.04 + 0.04 - 0.02
    EXPECT_EQ(boxIou(a, c), 0.f);
    EXPECT_FLOAT_EQ(boxIou(a, a), 1.f);
}

// Class 1: two truth boxes; detections by score: a hit (IoU 1), a miss (IoU below 0.5), a second detection of
// the first box (a false positive), then a hit of the second. Precision / recall after each: 1/0.5, 0.5/0.5,
// 0.33/0.5, 0.5/1. Eleven-point AP: recalls 0 ... 0.5 take 1, 0.6 ... 1 take 0.5: (6 + 5 x 0.5) / 11.
// Class 2: one truth box, no detection: AP 0. Class 3: no truth box: left out of the mean.
TEST(DetectionScoresTest, ElevenPointAveragePrecisionOfAKnownCase) {
    DetectionScores scores(3);
    float boxes[] = {0.25f, 0.25f, 0.2f, 0.2f, 0.75f, 0.75f, 0.2f, 0.2f, 0.5f, 0.5f, 0.1f, 0.1f};
    int classes[] = {1, 1, 2};
    DetectionSample truth;
    truth.mBoxes = boxes;
    truth.mClasses = classes;
    truth.mCount = 3;
    scores.addImage(truth, {detection(1, 0.9f, 0.25f, 0.25f, 0.2f, 0.2f), detection(1, 0.8f, 0.35f, 0.25f, 0.2f, 0.2f),
                            detection(1, 0.7f, 0.26f, 0.25f, 0.2f, 0.2f), detection(1, 0.6f, 0.75f, 0.75f, 0.2f, 0.2f),
                            detection(3, 0.5f, 0.5f, 0.5f, 0.1f, 0.1f)});
    EXPECT_EQ(scores.truthCount(1), 2);
    EXPECT_NEAR(scores.averagePrecision(1), (6.0 + 5.0 * 0.5) / 11.0, 1e-9);
    EXPECT_DOUBLE_EQ(scores.averagePrecision(2), 0.0);
    EXPECT_DOUBLE_EQ(scores.averagePrecision(3), -1.0);
    EXPECT_NEAR(scores.meanAveragePrecision(), (6.0 + 2.5) / 11.0 / 2.0, 1e-9);
    // A second image with a perfect detection of class 2 raises its AP to 0.5 at recall 0.5 ... (1 of 2).
    float more[] = {0.5f, 0.5f, 0.4f, 0.4f};
    int moreClasses[] = {2};
    DetectionSample second;
    second.mBoxes = more;
    second.mClasses = moreClasses;
    second.mCount = 1;
    scores.addImage(second, {detection(2, 0.99f, 0.5f, 0.5f, 0.4f, 0.4f)});
    EXPECT_NEAR(scores.averagePrecision(2), 6.0 / 11.0, 1e-9);  // recall 0.5 reached at precision 1
}

// The same first image, all points: class 1's precision made non-increasing is 1, 0.5, 0.5, 0.5 at recalls
// 0.5, 0.5, 0.5, 1: area 0.5 x 1 + 0.5 x 0.5. COCO style: both hits overlap their truth boxes fully, so every
// threshold has the same curve: recalls 0 ... 0.5 (51 of the 101 points) take 1, the other 50 take 0.5.
TEST(DetectionScoresTest, AllPointAndCocoPrecisionOfTheKnownCase) {
    DetectionScores scores(3);
    float boxes[] = {0.25f, 0.25f, 0.2f, 0.2f, 0.75f, 0.75f, 0.2f, 0.2f, 0.5f, 0.5f, 0.1f, 0.1f};
    int classes[] = {1, 1, 2};
    DetectionSample truth{boxes, classes, 3};
    scores.addImage(truth, {detection(1, 0.9f, 0.25f, 0.25f, 0.2f, 0.2f), detection(1, 0.8f, 0.35f, 0.25f, 0.2f, 0.2f),
                            detection(1, 0.7f, 0.26f, 0.25f, 0.2f, 0.2f), detection(1, 0.6f, 0.75f, 0.75f, 0.2f, 0.2f),
                            detection(3, 0.5f, 0.5f, 0.5f, 0.1f, 0.1f)});
    EXPECT_NEAR(scores.allPointPrecision(1), 0.75, 1e-9);
    EXPECT_NEAR(scores.cocoPrecision(1), 76.0 / 101.0, 1e-9);
    EXPECT_DOUBLE_EQ(scores.allPointPrecision(2), 0.0);
    EXPECT_DOUBLE_EQ(scores.cocoPrecision(2), 0.0);
    EXPECT_DOUBLE_EQ(scores.allPointPrecision(3), -1.0);
    EXPECT_DOUBLE_EQ(scores.cocoPrecision(3), -1.0);
    EXPECT_NEAR(scores.meanAllPointPrecision(), 0.375, 1e-9);
    EXPECT_NEAR(scores.meanCocoPrecision(), 38.0 / 101.0, 1e-9);
}

// Nested truth boxes A (0.4 wide) inside B (0.6 wide) of one class. The first detection is A itself; the
// second (0.45 wide, same centre) overlaps A by 0.16 / 0.2025 = 0.79 and B by 0.2025 / 0.36 = 0.5625. VOC
// matching gives it its best box A, already taken: a false positive (11 points 6/11, all points 0.5). COCO
// matching takes the best box not yet taken that reaches the threshold: B at 0.5 and 0.55 (AP 1 there),
// nothing from 0.6 on (51/101 there).
TEST(DetectionScoresTest, CocoMatchingTakesTheBestFreeBoxPerThreshold) {
    DetectionScores scores(1);
    float boxes[] = {0.5f, 0.5f, 0.4f, 0.4f, 0.5f, 0.5f, 0.6f, 0.6f};
    int classes[] = {1, 1};
    scores.addImage(DetectionSample{boxes, classes, 2},
                    {detection(1, 0.9f, 0.5f, 0.5f, 0.4f, 0.4f), detection(1, 0.8f, 0.5f, 0.5f, 0.45f, 0.45f)});
    EXPECT_NEAR(scores.averagePrecision(1), 6.0 / 11.0, 1e-9);
    EXPECT_NEAR(scores.allPointPrecision(1), 0.5, 1e-9);
    EXPECT_NEAR(scores.cocoPrecision(1), (2.0 + 8.0 * 51.0 / 101.0) / 10.0, 1e-9);
}

// One detection inside its truth box with IoU 0.72: a hit at the thresholds 0.5 ... 0.7 (5 of 10).
TEST(DetectionScoresTest, CocoPrecisionCountsTheThresholdsAHitReaches) {
    DetectionScores scores(1);
    float boxes[] = {0.5f, 0.5f, 0.2f, 0.2f};
    int classes[] = {1};
    const DetectedBox inside = detection(1, 0.9f, 0.5f, 0.5f, 0.2f, 0.144f);
    ASSERT_NEAR(boxIou(inside.mBox, boxes), 0.72f, 1e-6);
    scores.addImage(DetectionSample{boxes, classes, 1}, {inside});
    EXPECT_NEAR(scores.cocoPrecision(1), 0.5, 1e-9);
    EXPECT_NEAR(scores.allPointPrecision(1), 1.0, 1e-9);
}

TEST(DetectionScoresTest, SuppressionKeepsTheBestOfOverlappingBoxesPerClass) {
    std::vector<DetectedBox> kept = suppressOverlaps({detection(1, 0.6f, 0.5f, 0.5f, 0.2f, 0.2f),
                                                      detection(1, 0.9f, 0.51f, 0.5f, 0.2f, 0.2f),
                                                      detection(2, 0.5f, 0.5f, 0.5f, 0.2f, 0.2f),
                                                      detection(1, 0.4f, 0.9f, 0.9f, 0.1f, 0.1f)},
                                                     0.45f, 10);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_FLOAT_EQ(kept[0].mScore, 0.9f);
    EXPECT_EQ(kept[1].mClass, 2);  // another class is never suppressed
    EXPECT_FLOAT_EQ(kept[2].mScore, 0.4f);
    EXPECT_EQ(suppressOverlaps(kept, 0.45f, 2).size(), 2u);
}

// Two default boxes, three classes (background first): zero regression gives the default box, offsets move
// the centre by 0.1 box sizes per unit and scale the size by exp(0.2) per unit.
TEST(DetectionScoresTest, DecodingFollowsTheHeadsEncoding) {
    std::vector<float> table(2 * kBoxRecordLength, 0.f);
    const float defaults[2][4] = {{0.5f, 0.5f, 0.2f, 0.4f}, {0.25f, 0.75f, 0.1f, 0.1f}};
    for (int b = 0; b < 2; ++b)
        for (int f = 0; f < 4; ++f) table[static_cast<size_t>(b * kBoxRecordLength + kBoxX + f)] = defaults[b][f];
    const float predictions[] = {0, 0, 0, 0, 0.f, std::log(3.f), 0.f,  // box 0: class 1 three times the others
                                 1, -2, 1, 0, 5.f, 0.f, 0.f};           // box 1: background almost surely
    std::vector<DetectedBox> found = decodeDetections(predictions, table.data(), 2, 3, 0.1f);
    ASSERT_EQ(found.size(), 2u);  // box 0's classes 1 (0.6) and 2 (0.2); box 1's below 0.1
    EXPECT_EQ(found[0].mClass, 1);
    EXPECT_NEAR(found[0].mScore, 0.6f, 1e-6);
    EXPECT_EQ(found[1].mClass, 2);
    EXPECT_NEAR(found[1].mScore, 0.2f, 1e-6);
    for (int f = 0; f < 4; ++f) EXPECT_FLOAT_EQ(found[0].mBox[f], defaults[0][f]);
    std::vector<DetectedBox> all = decodeDetections(predictions, table.data(), 2, 3, 0.f);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_NEAR(all[2].mBox[0], 0.25f + 0.1f * 0.1f, 1e-6);
    EXPECT_NEAR(all[2].mBox[1], 0.75f - 0.2f * 0.1f, 1e-6);
    EXPECT_NEAR(all[2].mBox[2], 0.1f * std::exp(0.2f), 1e-6);
    EXPECT_NEAR(all[2].mBox[3], 0.1f, 1e-6);
}
