// Box overlap, the regression loss and the three box-choosing routines of the detection heads, on small
// hand-made tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backend/DefaultBoxRecord.h"
#include "backend/DetectionRoutines.h"
#include "backend/kernels/DetectionKernels.h"
#include "support/DefaultBoxTable.h"
#include "support/GradCheck.h"

namespace {

using Box = TestBox;

// A table of default boxes with the given geometry, all unassigned.
std::vector<float> makeTable(const std::vector<Box>& boxes, int classCount = 2) {
    return makeDefaultBoxTable(boxes, classCount);
}

// Records lie back to back, so field f of box b sits at b * kBoxRecordLength + f. State and truth
// number are stored as floats too, which is why the expectations cast the state constants to
// float.
float field(const std::vector<float>& table, int b, int f) { return table[b * kBoxRecordLength + f]; }

}  // namespace

TEST(DetectionKernels, BoxIouTable) {
    struct Case {
        const char* mName;
        Box mA, mB;
        float mIou;
    };
    // Boxes are centre x, centre y, width, height. In "half overlap" the x ranges are 0 to 0.5 and
    // 0.25 to 0.75 at full height: the intersection is 0.25 and the union 0.5 + 0.5 - 0.25 = 0.75.
    // In "nested quarter" it is 0.04 / 0.16. Boxes that merely touch share no area and must give
    // 0.
    const Case cases[] = {
        {"disjoint", {0.2f, 0.2f, 0.2f, 0.2f}, {0.8f, 0.8f, 0.2f, 0.2f}, 0.0f},
        {"identical", {0.5f, 0.5f, 0.4f, 0.2f}, {0.5f, 0.5f, 0.4f, 0.2f}, 1.0f},
        {"nested quarter", {0.5f, 0.5f, 0.4f, 0.4f}, {0.5f, 0.5f, 0.2f, 0.2f}, 0.25f},
        {"touching edges", {0.25f, 0.5f, 0.5f, 0.5f}, {0.75f, 0.5f, 0.5f, 0.5f}, 0.0f},
        {"touching corners", {0.25f, 0.25f, 0.5f, 0.5f}, {0.75f, 0.75f, 0.5f, 0.5f}, 0.0f},
        {"half overlap", {0.25f, 0.5f, 0.5f, 1.0f}, {0.5f, 0.5f, 0.5f, 1.0f}, 0.25f / 0.75f},
        {"only x overlaps", {0.5f, 0.2f, 0.4f, 0.2f}, {0.5f, 0.8f, 0.4f, 0.2f}, 0.0f},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.mName);
        // The address of the first member stands for an array of four floats, so the box type must
        // keep its geometry contiguous and in the order the kernel reads.
        EXPECT_NEAR(boxIou(&t.mA.mX, &t.mB.mX), t.mIou, 1e-6f);
        EXPECT_NEAR(boxIou(&t.mB.mX, &t.mA.mX), t.mIou, 1e-6f);  // symmetric
    }
}

TEST(DetectionKernels, SmoothL1AndItsGradient) {
    struct Case {
        float mX, mLoss, mGrad;
    };
    // Inside +-1 the loss is x * x / 2 with gradient x, outside it is |x| - 0.5 with gradient +-1:
    // 0.5 gives 0.125 and 3 gives 2.5. Both branches yield 0.5 at exactly 1, and 0.999 probes the
    // quadratic side just before the join.
    const Case cases[] = {{0.0f, 0.0f, 0.0f},   {0.5f, 0.125f, 0.5f}, {-0.5f, 0.125f, -0.5f}, {0.999f, 0.4990005f, 0.999f},
                          {1.0f, 0.5f, 1.0f},   {-1.0f, 0.5f, -1.0f}, {3.0f, 2.5f, 1.0f},     {-2.0f, 1.5f, -1.0f}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.mX);
        EXPECT_FLOAT_EQ(smoothL1(t.mX), t.mLoss);
        EXPECT_FLOAT_EQ(smoothL1Grad(t.mX), t.mGrad);
    }
    // The gradient is the derivative of the loss away from the kinks at +-1.
    std::vector<float> x = randomVector(64, 3u, -3.0f, 3.0f);
    GradCheck cfg;
    cfg.mStep = 1e-3f;
    cfg.mTol = 2e-3f;
    int bad = checkGradient(
        "smoothL1", x, 64, cfg,
        [](const std::vector<float>& in, std::vector<float>& out) {
            // Neither lambda resizes its output, so the checker must pass vectors that already
            // have the input's length.
            for (size_t i = 0; i < in.size(); ++i) out[i] = smoothL1(in[i]);
        },
        [&x](const std::vector<float>& dy, std::vector<float>& dx) {
            // The function works element by element, so its backward pass is just the incoming
            // delta times the local slope. That slope depends on the input, hence the capture of
            // x.
            for (size_t i = 0; i < x.size(); ++i) dx[i] = dy[i] * smoothL1Grad(x[i]);
        });
    EXPECT_EQ(bad, 0);
}

TEST(DetectionRoutines, FirstRuleTakesTheBestRemainingBoxLowestNumberOnTies) {
    // Boxes 1 and 3 are identical; 2 overlaps the truth box less.
    std::vector<float> table = makeTable({{0.1f, 0.1f, 0.1f, 0.1f},
                                          {0.5f, 0.5f, 0.2f, 0.2f},
                                          {0.55f, 0.5f, 0.2f, 0.2f},
                                          {0.5f, 0.5f, 0.2f, 0.2f}});
    // Overlaps with this box: 1 for boxes 1 and 3, 0.03 / 0.05 = 0.6 for box 2, and 0 for box 0.
    // The last is still handed out, so this rule has no minimum overlap.
    const float truth[4] = {0.5f, 0.5f, 0.2f, 0.2f};
    const int expectedBoxes[4] = {1, 3, 2, 0};  // each call takes the best box not yet matched
    for (int call = 0; call < 4; ++call) {
        SCOPED_TRACE(call);
        // Each call marks its chosen box as matched in the table, so repeating the same truth box
        // walks down the ranking. The calls depend on each other and on their order.
        FirstRuleResult r = ssdFirstRule(table.data(), 4, truth);
        EXPECT_EQ(r.mBox, expectedBoxes[call]);
        EXPECT_EQ(field(table, r.mBox, kBoxState), static_cast<float>(kBoxMatched));
    }
    // Matching must leave the geometry inside the record untouched; box 1 still coincides with the
    // truth box.
    EXPECT_FLOAT_EQ(boxIou(&table[kBoxRecordLength + kBoxX], truth), 1.0f);
    // Nothing is left: the truth box finds no box.
    FirstRuleResult none = ssdFirstRule(table.data(), 4, truth);
    EXPECT_EQ(none.mBox, -1);
    // An overlap of -1 cannot occur for a real box, so "no box left" stays distinct from a chosen
    // box with overlap 0.
    EXPECT_EQ(none.mIou, -1.0f);
}

TEST(DetectionRoutines, FirstRuleScansEverySliceOfALargeTable) {
    // 1000 boxes: slices of 4 per thread; the best box sits in a late slice, an equal one later still.
    std::vector<Box> boxes(1000, Box{0.1f, 0.1f, 0.05f, 0.05f});
    boxes[733] = {0.6f, 0.6f, 0.3f, 0.3f};
    boxes[999] = {0.6f, 0.6f, 0.3f, 0.3f};
    // Shifted by 0.02, this box overlaps the truth by 0.084 / 0.096 = 0.875. It comes first in the
    // table but must lose to both exact boxes, so merging the slices has to compare overlap before
    // box number.
    boxes[5] = {0.62f, 0.6f, 0.3f, 0.3f};
    std::vector<float> table = makeTable(boxes);
    const float truth[4] = {0.6f, 0.6f, 0.3f, 0.3f};
    FirstRuleResult r = ssdFirstRule(table.data(), 1000, truth);
    EXPECT_EQ(r.mBox, 733);
    EXPECT_NEAR(r.mIou, 1.0f, 1e-6f);
    // The earlier call has matched 733, which leaves its twin 999 as the best; once that is
    // matched too, box 5 follows.
    EXPECT_EQ(ssdFirstRule(table.data(), 1000, truth).mBox, 999);
    EXPECT_EQ(ssdFirstRule(table.data(), 1000, truth).mBox, 5);
}

TEST(DetectionRoutines, SecondRuleMatchesFromHalfOverlapAndLeavesMatchedBoxes) {
    // Nested boxes give exact IOUs: box 0 covers half of truth box 0 (IOU 0.5), box 1 covers 0.49 of it,
    // box 2 is matched already, box 3 equals both truth boxes of the second list (the later one wins).
    std::vector<float> table = makeTable({{0.5f, 0.5f, 0.5f, 0.25f},
                                          {0.5f, 0.5f, 0.5f, 0.245f},
                                          {0.5f, 0.5f, 0.5f, 0.5f},
                                          {0.5f, 0.5f, 0.2f, 0.4f}});
    const float truths[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    const float twins[8] = {0.5f, 0.5f, 0.2f, 0.4f, 0.5f, 0.5f, 0.2f, 0.4f};
    // The threshold includes 0.5 itself, so this must hold exactly, not nearly: 0.125 / 0.25 with
    // sizes that floats represent without rounding. If either precondition failed, the
    // expectations below would mean nothing, hence ASSERT.
    ASSERT_EQ(boxIou(&table[kBoxX], truths), 0.5f);
    ASSERT_LT(boxIou(&table[kBoxRecordLength + kBoxX], truths), 0.5f);
    // Box 2 equals the truth box, so only its matched state keeps it from being assigned again.
    // The number 7 lies outside the one-entry truth list, so an overwrite would show.
    table[2 * kBoxRecordLength + kBoxState] = static_cast<float>(kBoxMatched);
    table[2 * kBoxRecordLength + kBoxTruth] = 7.0f;
    // The count of 3 keeps box 3 out of this call, leaving it unassigned for the second list.
    ssdSecondRule(table.data(), 3, truths, 1);
    EXPECT_EQ(field(table, 0, kBoxState), static_cast<float>(kBoxMatched));
    EXPECT_EQ(field(table, 0, kBoxIou), 0.5f);
    EXPECT_EQ(field(table, 0, kBoxTruth), 0.0f);
    EXPECT_EQ(field(table, 1, kBoxState), static_cast<float>(kBoxUnassigned));
    EXPECT_EQ(field(table, 2, kBoxTruth), 7.0f);  // a matched box keeps its truth box
    // Offsetting the pointer by three records makes box 3 the whole table for this call. Both
    // truth boxes overlap it fully, and number 1 wins: ties go to the later truth box here, while
    // ssdFirstRule gives ties to the lower box number.
    ssdSecondRule(table.data() + 3 * kBoxRecordLength, 1, twins, 2);
    EXPECT_EQ(field(table, 3, kBoxState), static_cast<float>(kBoxMatched));
    EXPECT_EQ(field(table, 3, kBoxTruth), 1.0f);
}

TEST(DetectionRoutines, NegativeSamplesSkipPositivesWithLossMinusOne) {
    const int classCount = 3;
    std::vector<float> table = makeTable({{0.5f, 0.5f, 0.1f, 0.1f}, {0.5f, 0.5f, 0.1f, 0.1f}, {0.5f, 0.5f, 0.1f, 0.1f}},
                                         classCount);
    table[kBoxRecordLength + kBoxState] = static_cast<float>(kBoxPositive);
    table[2 * kBoxRecordLength + kBoxState] = static_cast<float>(kBoxMatched);  // not positive: a candidate
    // Each box has classCount + 4 predictions, here 7, with the class scores after the first four.
    // The scores of box 2 therefore start at 2 * 7 + 4 = 18.
    std::vector<float> predictions = randomVector(3 * (classCount + 4), 11u, -2.0f, 2.0f);
    std::vector<float> losses(3), boxes(3);
    for (int lossType = 0; lossType < 2; ++lossType) {
        SCOPED_TRACE(lossType);
        computeNegativeSample(table.data(), 3, predictions.data(), classCount, lossType, losses.data(), boxes.data());
        // A positive keeps its slot, marked -1 in both arrays, so entry b still belongs to box b.
        // Candidate losses are above 0, so in a descending sort the positives fall behind them.
        EXPECT_EQ(losses[1], -1.0f);
        EXPECT_EQ(boxes[1], -1.0f);
        for (int b : {0, 2}) {
            EXPECT_EQ(boxes[b], static_cast<float>(b));
            const float* scores = predictions.data() + b * (classCount + 4) + 4;
            EXPECT_EQ(losses[b], softmaxLogitLossKernel(lossType, scores, classCount, 0, 1.0f));
            EXPECT_GT(losses[b], 0.0f);
        }
    }
}

TEST(DetectionRoutines, SortLossDescendingCarriesTheCompanions) {
    for (int count : {0, 1, 2, 15, 17, 300, 10647}) {
        SCOPED_TRACE(count);
        std::vector<float> values = randomVector(count, static_cast<unsigned>(count) + 1u, -1.0f, 5.0f);
        for (int i = 0; i < count; i += 7) values[i] = -1.0f;  // runs of equal values, as the positives give
        std::vector<float> companions(count);
        // Companions start as the original positions, so after sorting each one tells where its
        // value came from.
        for (int i = 0; i < count; ++i) companions[i] = static_cast<float>(i);
        std::vector<float> original = values;
        sortLossDescending(values.data(), companions.data(), count);
        std::vector<float> expected = original;
        std::sort(expected.begin(), expected.end(), [](float a, float b) { return a > b; });
        EXPECT_EQ(values, expected);
        std::vector<bool> seen(count, false);
        for (int i = 0; i < count; ++i) {
            int from = static_cast<int>(companions[i]);
            ASSERT_GE(from, 0);
            // As many companions as slots, with no position seen twice, make a permutation. The
            // order of companions among equal values is left open, so each is checked through its
            // original value and not against a fixed sequence.
            EXPECT_FALSE(seen[from]);
            seen[from] = true;
            EXPECT_EQ(original[from], values[i]);
        }
    }
}

TEST(DetectionRoutines, SelectingTheLargestLossesAgreesWithTheFullSort) {
    for (int count : {1, 5, 40, 10647}) {
        // The values of k cover selecting nothing, a part, exactly all, and more than there are;
        // in the last case the whole array is the head.
        for (int k : {0, 1, 3, 12, 30, 10647}) {
            SCOPED_TRACE(std::to_string(count) + " " + std::to_string(k));
            std::vector<float> values = randomVector(count, static_cast<unsigned>(count * 31 + k), -1.0f, 5.0f);
            for (int i = 0; i < count; i += 5) values[i] = -1.0f;
            for (int i = 3; i < count; i += 11) values[i] = 2.5f;  // ties among the candidates
            std::vector<float> companions(count);
            for (int i = 0; i < count; ++i) companions[i] = static_cast<float>(i);
            const std::vector<float> original = values;
            selectLargestLosses(values.data(), companions.data(), count, k);
            std::vector<float> sorted = original;
            std::sort(sorted.begin(), sorted.end(), [](float a, float b) { return a > b; });
            const int head = std::min(k, count);
            // The head is compared in order, so the selected losses must themselves be descending,
            // not merely be the right set. What follows the head may stand in any order.
            EXPECT_EQ(std::vector<float>(values.begin(), values.begin() + head),
                      std::vector<float>(sorted.begin(), sorted.begin() + head));
            std::vector<float> rest = values;
            std::sort(rest.begin(), rest.end());
            std::vector<float> all = original;
            std::sort(all.begin(), all.end());
            EXPECT_EQ(rest, all);  // nothing lost or duplicated
            // Comparing values alone would miss a companion left behind when its loss moved, so
            // every slot is traced back to its original position, beyond the head as well.
            for (int i = 0; i < count; ++i) ASSERT_EQ(original[static_cast<int>(companions[i])], values[i]);
        }
    }
}
