// The evaluation figures on hand-made predictions whose answers are worked out here.
#include <gtest/gtest.h>

#include <cmath>

#include "tools/ClassifyScores.h"
#include "tools/RegressScores.h"
#include "tools/SegmentScores.h"

TEST(ClassifyScoresTest, ConfusionAccuracyPrecisionRecallAndTopFive) {
    ClassifyScores scores(6);
    // Sample probabilities over six classes, the true class first.
    struct Sample {
        int mTrue;
        float mProbs[6];
    };
    const Sample kSamples[] = {
            {0, {0.5f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}},    // right
            {0, {0.1f, 0.5f, 0.1f, 0.1f, 0.1f, 0.1f}},    // predicted 1, true class ranks 1st of the ties: top 5
            {1, {0.3f, 0.3f, 0.1f, 0.1f, 0.1f, 0.1f}},    // a tie goes to the lower index: predicted 0
            {5, {0.2f, 0.2f, 0.2f, 0.2f, 0.19f, 0.01f}},  // true class last: not in the top 5
    };
    for (const Sample& s : kSamples) scores.add(s.mTrue, s.mProbs);
    EXPECT_EQ(scores.count(), 4);
    EXPECT_EQ(scores.cell(0, 0), 1);
    EXPECT_EQ(scores.cell(0, 1), 1);
    EXPECT_EQ(scores.cell(1, 0), 1);
    EXPECT_EQ(scores.cell(5, 0), 1);
    EXPECT_DOUBLE_EQ(scores.accuracy(), 0.25);
    EXPECT_DOUBLE_EQ(scores.top5Accuracy(), 0.75);
    EXPECT_DOUBLE_EQ(scores.precision(0), 1.0 / 3.0);  // predicted 0 three times, once rightly
    EXPECT_DOUBLE_EQ(scores.recall(0), 0.5);
    EXPECT_DOUBLE_EQ(scores.precision(1), 0.0);
    EXPECT_DOUBLE_EQ(scores.precision(3), -1.0);  // never predicted
    EXPECT_DOUBLE_EQ(scores.recall(3), -1.0);     // never present
}

TEST(SegmentScoresTest, PixelAccuracyAndIouOverTheClassesThatOccur) {
    SegmentScores scores(4);
    const int kPairs[][2] = {{0, 0}, {0, 0}, {0, 1}, {1, 1}, {2, 1}, {2, 2}, {7, 0}};  // true, predicted
    for (const auto& p : kPairs) scores.add(p[0], p[1]);
    EXPECT_EQ(scores.pixels(), 7);
    EXPECT_DOUBLE_EQ(scores.pixelAccuracy(), 5.0 / 7.0);  // the class 7 pixel counts as class 0
    EXPECT_DOUBLE_EQ(scores.iou(0), 3.0 / 4.0);
    EXPECT_DOUBLE_EQ(scores.iou(1), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(scores.iou(2), 1.0 / 2.0);
    EXPECT_DOUBLE_EQ(scores.iou(3), -1.0);
    EXPECT_DOUBLE_EQ(scores.meanIou(), (0.75 + 1.0 / 3.0 + 0.5) / 3.0);
}

TEST(RegressScoresTest, RmseMaeAndR2PerColumn) {
    RegressScores scores(2);
    const float kRows[][4] = {{1, 5, 2, 5}, {2, 5, 2, 6}, {3, 5, 4, 4}};  // targets, then predictions
    for (const auto& r : kRows) scores.add(r, r + 2);
    EXPECT_EQ(scores.count(), 3);
    // Column 0: errors 1, 0, 1; targets 1, 2, 3 (SS_tot 2).
    EXPECT_DOUBLE_EQ(scores.rmse(0), std::sqrt(2.0 / 3.0));
    EXPECT_DOUBLE_EQ(scores.mae(0), 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(scores.r2(0), 0.0);
    // Column 1: constant targets leave R^2 undefined.
    EXPECT_DOUBLE_EQ(scores.rmse(1), std::sqrt(2.0 / 3.0));
    EXPECT_TRUE(std::isnan(scores.r2(1)));
}
