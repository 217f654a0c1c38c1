// Choosing one image's boxes (both matching rules, positives, hard negative mining) and its loss and
// delta, on small hand-made tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "backend/DefaultBoxRecord.h"
#include "backend/kernels/DetectionKernels.h"
#include "layers/heads/DetectionLoss.h"
#include "layers/heads/DetectionMatching.h"
#include "layers/heads/Softmax.h"
#include "support/DefaultBoxTable.h"
#include "support/GradCheck.h"

namespace {

using Box = TestBox;

// A default-box table together with random predictions for it. Each prediction row holds four
// regression values followed by one score per class.
struct Table {
    Table(const std::vector<Box>& boxes, int classCount)
        : mClassCount(classCount), mCount(static_cast<int>(boxes.size())), mData(makeDefaultBoxTable(boxes, classCount)) {
        mPredictions = randomVector(mCount * (classCount + 4), 5u, -1.0f, 1.0f);
    }
    float* record(int b) { return mData.data() + b * kBoxRecordLength; }
    // The table stores every field as a float, so state and truth index are cast back to int
    // before they are compared.
    int state(int b) { return static_cast<int>(record(b)[kBoxState]); }
    int truth(int b) { return static_cast<int>(record(b)[kBoxTruth]); }
    // Skips the rows of the earlier boxes and this box's four regression values: with 3 classes,
    // the scores of box 1 start at 1 * 7 + 4 = 11.
    const float* scores(int b) const { return mPredictions.data() + b * (mClassCount + 4) + 4; }
    // Indexes come back in ascending order, which lets the tests compare the result with a literal
    // list.
    std::vector<int> boxesIn(int wanted) {
        std::vector<int> found;
        for (int b = 0; b < mCount; ++b)
            if (state(b) == wanted) found.push_back(b);
        return found;
    }
    int mClassCount;
    int mCount;
    std::vector<float> mData;
    std::vector<float> mPredictions;
};

// Owns the truth boxes and classes that mSample points into, so it has to stay alive and in place
// for as long as the sample is used.
struct Truth {
    explicit Truth(const std::vector<Box>& boxes, const std::vector<int>& classes) : mClasses(classes) {
        for (const Box& b : boxes) mBoxes.insert(mBoxes.end(), {b.mX, b.mY, b.mW, b.mH});
        // The pointers are taken only after the last insert, since a growing vector may move its
        // storage.
        mSample.mBoxes = mBoxes.data();
        mSample.mClasses = mClasses.data();
        mSample.mCount = static_cast<int>(boxes.size());
    }
    std::vector<float> mBoxes;
    std::vector<int> mClasses;
    DetectionSample mSample;
};

// Six boxes along a row at x = 0.1, 0.25, ..., 0.85.
Table rowOfBoxes(int classCount = 3) {
    // Boxes are 0.1 wide and 0.15 apart, so neighbours never overlap and a truth box of similar
    // width has one clear favourite or a choice between two.
    std::vector<Box> boxes;
    for (int b = 0; b < 6; ++b) boxes.push_back({0.1f + 0.15f * b, 0.5f, 0.1f, 0.1f});
    return Table(boxes, classCount);
}

}  // namespace

TEST(DetectionMatching, FirstRuleGivesEveryTruthBoxItsOwnBestBox) {
    struct Case {
        const char* mName;
        std::vector<Box> mTruths;
        std::vector<int> mBoxes;  // box matched to truth box g, -1 for none
    };
    // In the first case the overlap is 0.08 x 0.1 = 0.008 and the union 0.02 + 0.01 - 0.008 =
    // 0.022, an IOU of about 0.36. In the second, box 3 shares only a strip 0.01 wide with the
    // second truth box (IOU about 0.05) and is still taken.
    const Case cases[] = {
        // IOU below 0.5 still matches: the box is the truth box's best.
        {"weak overlap", {{0.27f, 0.5f, 0.1f, 0.2f}}, {1}},
        // Both truth boxes prefer box 2: the first in the list takes it, the second its next best (3).
        {"shared best box", {{0.4f, 0.5f, 0.1f, 0.1f}, {0.45f, 0.5f, 0.12f, 0.1f}}, {2, 3}},
        // A truth box overlapping nothing takes the first unmatched box (IOU 0 beats the start value).
        {"no overlap", {{0.5f, 0.1f, 0.05f, 0.05f}}, {0}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.mName);
        Table table = rowOfBoxes();
        Truth truth(t.mTruths, std::vector<int>(t.mTruths.size(), 1));
        matchBestBoxes(table.mData.data(), table.mCount, truth.mSample);
        for (size_t g = 0; g < t.mBoxes.size(); ++g) {
            const int b = t.mBoxes[g];
            EXPECT_EQ(table.state(b), kBoxMatched);
            EXPECT_EQ(table.truth(b), static_cast<int>(g));
            EXPECT_FLOAT_EQ(table.record(b)[kBoxIou], boxIou(table.record(b) + kBoxX, truth.mBoxes.data() + 4 * g));
        }
        // Exactly one box per truth box: matching must not mark others on the way to the best one.
        EXPECT_EQ(table.boxesIn(kBoxMatched).size(), t.mBoxes.size());
    }
}

TEST(DetectionMatching, TruthBoxWithoutARemainingBoxIsSkipped) {
    Table table({{0.5f, 0.5f, 0.2f, 0.2f}, {0.1f, 0.1f, 0.1f, 0.1f}}, 3);
    // The third truth box repeats the first, but by its turn both boxes are taken. It must not
    // displace the first from box 0, even with an equal IOU of 1.
    Truth truth({{0.5f, 0.5f, 0.2f, 0.2f}, {0.1f, 0.1f, 0.1f, 0.1f}, {0.5f, 0.5f, 0.2f, 0.2f}}, {1, 2, 1});
    matchBestBoxes(table.mData.data(), table.mCount, truth.mSample);
    EXPECT_EQ(table.truth(0), 0);
    EXPECT_EQ(table.truth(1), 1);
    EXPECT_FLOAT_EQ(table.record(0)[kBoxIou], 1.0f);
    // takePositives prints a line for each positive box; capturing keeps these out of the test
    // output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(takePositives(table.mData.data(), table.mCount, table.mPredictions.data(), truth.mSample, 3, 0, 0), 2);
    testing::internal::GetCapturedStdout();
}

TEST(DetectionMatching, SecondRuleAddsBoxesFromHalfOverlap) {
    // Box 0 lies inside the truth box and covers half of it (IOU 0.5), box 1 covers 0.49 of it.
    Table table({{0.5f, 0.5f, 0.5f, 0.25f}, {0.5f, 0.5f, 0.5f, 0.245f}, {0.5f, 0.5f, 0.5f, 0.5f}}, 2);
    Truth truth({{0.5f, 0.5f, 0.5f, 0.5f}}, {2});
    matchBestBoxes(table.mData.data(), table.mCount, truth.mSample);
    // The first rule runs alone here and picks only the exact fit, box 2.
    EXPECT_EQ(table.boxesIn(kBoxMatched), std::vector<int>{2});
    matchAboveThreshold(table.mData.data(), table.mCount, truth.mSample);
    // Box 0 joins at exactly 0.5, so the threshold is inclusive, while box 1 at 0.49 stays out.
    // Box 2 keeps its match from the first rule.
    EXPECT_EQ(table.boxesIn(kBoxMatched), (std::vector<int>{0, 2}));
    // Exact comparison works because 0.125 / 0.25 and the box edges behind it have exact binary
    // values.
    EXPECT_EQ(table.record(0)[kBoxIou], 0.5f);
}

TEST(DetectionMatching, PositivesCarryTheirClassLossAndPrintTheirLine) {
    Table table = rowOfBoxes();
    // The truth centres 0.25 and 0.7 are those of boxes 1 and 4, so these two become positive.
    Truth truth({{0.25f, 0.5f, 0.1f, 0.1f}, {0.7f, 0.5f, 0.1f, 0.1f}}, {3, 1});
    matchBestBoxes(table.mData.data(), table.mCount, truth.mSample);
    testing::internal::CaptureStdout();
    int p = takePositives(table.mData.data(), table.mCount, table.mPredictions.data(), truth.mSample, 4, 1, 5);
    // Text may still sit in the stdio buffer; flushing makes sure it has reached the captured
    // stream.
    fflush(stdout);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(p, 2);
    EXPECT_EQ(table.boxesIn(kBoxPositive), (std::vector<int>{1, 4}));
    // The leading 1 is the same value that takePositives received after the class count; the
    // mining test passes 0 in both places.
    const float loss1 = softmaxLogitLoss(1, table.scores(1), 4, 3, 1.0f);
    EXPECT_EQ(table.record(1)[kBoxClassLoss], loss1);
    char line[256];
    snprintf(line, sizeof(line), "5 DefaultBox 1 is Positive! IOU is %f. LabIdex:0 lost:%f, conf(3) is %f\r\n",
             table.record(1)[kBoxIou], loss1, softmaxProb(table.scores(1), 4, 3));
    // Only the beginning is compared, as the line for box 4 follows. The leading 5 is the image
    // number passed last, and LabIdex is the index of the truth box, not its class.
    EXPECT_EQ(printed.substr(0, strlen(line)), line);
}

TEST(DetectionMatchingDeathTest, ClassOutsideTheHeadsClassesStopsTheRun) {
    // With 3 classes, 0 is the background and the valid truth classes are 1 and 2, so these values
    // lie just outside either end.
    for (int cls : {0, 3}) {
        SCOPED_TRACE(cls);
        Table table = rowOfBoxes();
        Truth truth({{0.25f, 0.5f, 0.1f, 0.1f}}, {cls});
        matchBestBoxes(table.mData.data(), table.mCount, truth.mSample);
        // Matching has already run in the parent, so the child starts from a matched table and the
        // exit comes from takePositives. The dots are escaped because the expected message is a
        // regular expression.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                takePositives(table.mData.data(), table.mCount, table.mPredictions.data(), truth.mSample, 3, 0, 2);
            },
            ::testing::ExitedWithCode(1), "image 2: truth box 0 has class " + std::to_string(cls) + ", outside 1 \\.\\.\\. 2");
    }
}

TEST(DetectionMatching, MiningTakesTheHardestBackgroundBoxes) {
    struct Case {
        const char* mName;
        int mPositives;  // boxes 0 ... P-1 made positive
        int mKeepTop;
        int mNegatives;
    };
    // The limit is three negatives per positive, or mKeepTop when there is no positive. Two
    // positives allow 6 but leave only 6 - 2 = 4 candidates; with none, a limit of 10 is cut to
    // the 6 boxes there are.
    const Case cases[] = {
        {"no positives: keepTopMatchNum", 0, 4, 4},
        {"one positive: three negatives", 1, 10, 3},
        {"two positives: four candidates only", 2, 10, 4},
        {"keepTopMatchNum above the candidates", 0, 10, 6},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.mName);
        Table table = rowOfBoxes();
        // States are written directly, without matching, so that each case controls exactly how
        // many boxes are left as candidates.
        for (int b = 0; b < t.mPositives; ++b) table.record(b)[kBoxState] = static_cast<float>(kBoxPositive);
        // Work buffers for the mining, with room for every box because without positives each one
        // is a candidate.
        std::vector<float> losses(table.mCount), boxes(table.mCount);
        testing::internal::CaptureStdout();
        int n = mineHardNegatives(table.mData.data(), table.mCount, table.mPredictions.data(), 3, 0,
                                  negativeLimit(t.mPositives, t.mKeepTop), losses.data(), boxes.data(), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(n, t.mNegatives);
        std::vector<int> negatives = table.boxesIn(kBoxNegative);
        ASSERT_EQ(static_cast<int>(negatives.size()), t.mNegatives);
        // Every negative's background loss is at least that of every candidate left out.
        float weakestTaken = 1e30f;
        for (int b : negatives) {
            // A negative box is scored against class 0, the background, and the loss is kept in
            // its record.
            EXPECT_EQ(table.record(b)[kBoxClassLoss], softmaxLogitLoss(0, table.scores(b), 3, 0, 1.0f));
            weakestTaken = std::min(weakestTaken, table.record(b)[kBoxClassLoss]);
        }
        // Positives occupy the first indexes, so starting after them leaves only boxes that could
        // have been mined.
        for (int b = t.mPositives; b < table.mCount; ++b) {
            if (table.state(b) == kBoxNegative) continue;
            EXPECT_LE(softmaxLogitLoss(0, table.scores(b), 3, 0, 1.0f), weakestTaken) << b;
        }
    }
    // Four positives give 3 * 4 = 12; the keep-top value of 10 neither replaces nor caps it.
    EXPECT_EQ(negativeLimit(4, 10), 12);
}

TEST(DetectionLoss, EncodingOfTheRegressionTargets) {
    EXPECT_NEAR(encodeCentre(0.51f, 0.5f, 0.1f), 1.0f, 1e-5f);   // 0.01 to the right of a box of width 0.1
    EXPECT_NEAR(encodeCentre(0.45f, 0.5f, 0.25f), -2.0f, 1e-5f);
    EXPECT_NEAR(encodeSize(0.2f, 0.1f), static_cast<float>(std::log(2.0) / 0.2), 1e-5f);
    EXPECT_EQ(encodeSize(0.3f, 0.3f), 0.0f);
}

TEST(DetectionLoss, PerfectRegressionAddsNothingToLossOrDelta) {
    const int c = 3;
    Table table = rowOfBoxes(c);
    Truth truth({{0.26f, 0.52f, 0.12f, 0.09f}}, {2});
    // State, truth index and class loss are set by hand, so the result depends on the loss code
    // alone and not on matching or the random scores.
    table.record(1)[kBoxState] = static_cast<float>(kBoxPositive);
    table.record(1)[kBoxTruth] = 0.0f;
    table.record(1)[kBoxClassLoss] = 0.75f;
    float* p = table.mPredictions.data() + 1 * (c + 4);
    // The predictions are set to the encoded targets themselves, so all four regression errors are
    // zero.
    p[0] = encodeCentre(0.26f, 0.25f, 0.1f);
    p[1] = encodeCentre(0.52f, 0.5f, 0.1f);
    p[2] = encodeSize(0.12f, 0.1f);
    p[3] = encodeSize(0.09f, 0.1f);
    float loss = detectionImageLoss(table.mData.data(), table.mCount, table.mPredictions.data(), truth.mSample);
    EXPECT_FLOAT_EQ(loss, 0.75f);  // the class loss alone
    std::vector<float> delta(table.mPredictions.size(), 0.0f);
    detectionImageDelta(table.mData.data(), table.mCount, table.mPredictions.data(), delta.data(), truth.mSample, c, 0,
                        1, 1);
    // Row 1 starts at c + 4 = 7, so these are its four regression deltas; the line below reads
    // entry 7 + 4 + 2 = 13, the score of class 2.
    for (int q = 0; q < 4; ++q) EXPECT_EQ(delta[(c + 4) + q], 0.0f) << q;
    EXPECT_LT(delta[(c + 4) + 4 + 2], 0.0f);  // the true class's score is pushed up
}

TEST(DetectionLoss, LossAveragesClassLossesOverAllChosenBoxes) {
    const int c = 3;
    Table table = rowOfBoxes(c);
    // The truth box equals box 1, so all four encoded targets are 0 and each prediction is its own
    // error.
    Truth truth({{0.25f, 0.5f, 0.1f, 0.1f}}, {1});
    const float classLoss[6] = {0.f, 2.0f, 0.f, 1.0f, 0.5f, 0.f};
    // Box 2 is matched but was never made positive, so it must not count: the class losses are
    // divided by 3, not 4.
    const int states[6] = {kBoxUnassigned, kBoxPositive, kBoxMatched, kBoxNegative, kBoxNegative, kBoxUnassigned};
    for (int b = 0; b < 6; ++b) {
        table.record(b)[kBoxState] = static_cast<float>(states[b]);
        table.record(b)[kBoxClassLoss] = classLoss[b];
    }
    table.record(1)[kBoxTruth] = 0.0f;
    float* p = table.mPredictions.data() + (c + 4);
    p[0] = 0.5f;  // errors 0.5, 0, 2, 0: smooth L1 0.125 + 0 + 1.5 + 0
    p[1] = 0.0f;
    p[2] = 2.0f;
    p[3] = 0.0f;
    float loss = detectionImageLoss(table.mData.data(), table.mCount, table.mPredictions.data(), truth.mSample);
    // Class part 3.5 / 3, about 1.167, plus the regression part 1.625 of the single positive box,
    // about 2.792 in total.
    EXPECT_FLOAT_EQ(loss, (2.0f + 1.0f + 0.5f) / 3.0f + 1.625f);
    // The record keeps the plain errors, 0.5 and 2, not their smooth L1 values of 0.125 and 1.5.
    EXPECT_FLOAT_EQ(table.record(1)[kBoxError + 0], 0.5f);
    EXPECT_FLOAT_EQ(table.record(1)[kBoxError + 2], 2.0f);
}
