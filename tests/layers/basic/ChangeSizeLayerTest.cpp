/*
 * Tests a layer that cuts rows and columns from the edges of each plane (CROP) or adds zeros
 * around it (EXPAND). A table of cases drives shape, forward and gradient checks, with a plain
 * per-element loop as the forward reference; small hand-written planes then pin the exact output
 * and input delta. Amounts that leave no plane or are negative must end the run, which is checked
 * in a child process.
 */
#include "layers/basic/ChangeSizeLayer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/GradCheck.h"
#include "support/LayerRig.h"

namespace {

constexpr int kCropType = 13, kExpandType = 14;

struct SizeCase {
    int mType;
    int mN, mC, mH, mW;
    int mTC, mBC, mLC, mRC;
    int mMainType;
};

// The last pair has all amounts 0, where both types must copy the input unchanged.
const SizeCase kCases[] = {
    {kCropType, 2, 3, 5, 6, 1, 2, 0, 3, 1},   {kCropType, 1, 2, 4, 4, 0, 0, 1, 1, 0},
    {kExpandType, 2, 2, 3, 2, 2, 0, 1, 3, 1}, {kExpandType, 1, 3, 1, 1, 1, 1, 1, 1, 0},
    {kCropType, 1, 1, 3, 3, 0, 0, 0, 0, 1},   {kExpandType, 1, 1, 3, 3, 0, 0, 0, 0, 1},
};

// Names a case by type, input size and the four amounts in TC, BC, LC, RC order; the first case
// gives CROP 5x6 1203.
std::string caseName(const SizeCase& t) {
    return std::string(t.mType == kCropType ? "CROP " : "EXPAND ") + std::to_string(t.mH) + "x" +
           std::to_string(t.mW) + " " + std::to_string(t.mTC) + std::to_string(t.mBC) + std::to_string(t.mLC) +
           std::to_string(t.mRC);
}

struct SizeFixture : BuiltLayer<ChangeSizeLayer> {
    explicit SizeFixture(const SizeCase& t)
        : BuiltLayer(layerDesc(t.mType, 4, {}, {{"TC", t.mTC}, {"BC", t.mBC}, {"LC", t.mLC}, {"RC", t.mRC}}), t.mN,
                     t.mC, t.mH, t.mW, t.mMainType) {}
};

// The direct loop: Y[plane][y][x] = X[plane][y + TC][x + LC] for CROP; for EXPAND X[plane][y - TC][x - LC]
// inside the window and 0 outside.
std::vector<float> directChangeSize(const SizeCase& t, const std::vector<float>& x, int oh, int ow) {
    std::vector<float> y(static_cast<size_t>(t.mN) * t.mC * oh * ow, 0.f);
    // CROP reads further into the input, EXPAND reads back from the output position. With TC = 1,
    // output row 0 comes from row 1 for CROP and from row -1, outside the input, for EXPAND.
    int sign = t.mType == kCropType ? 1 : -1;
    for (int plane = 0; plane < t.mN * t.mC; ++plane)
        for (int r = 0; r < oh; ++r)
            for (int c = 0; c < ow; ++c) {
                int sr = r + sign * t.mTC, sc = c + sign * t.mLC;
                if (sr < 0 || sr >= t.mH || sc < 0 || sc >= t.mW) continue;
                y[(static_cast<size_t>(plane) * oh + r) * ow + c] = x[(static_cast<size_t>(plane) * t.mH + sr) * t.mW + sc];
            }
    return y;
}

}  // namespace

TEST(ChangeSizeLayerTest, ShapesAndForwardMatchTheDirectLoop) {
    for (const SizeCase& t : kCases) {
        SCOPED_TRACE(caseName(t));
        SizeFixture f(t);
        // The sign is opposite to the one in directChangeSize: here it is how the size changes, so
        // the first case gives 5 - (1 + 2) = 2 rows and 6 - 3 = 3 columns.
        int sign = t.mType == kExpandType ? 1 : -1;
        EXPECT_EQ(f.mLayer->mOutC, t.mC);
        EXPECT_EQ(f.mLayer->mOutH, t.mH + sign * (t.mTC + t.mBC));
        EXPECT_EQ(f.mLayer->mOutW, t.mW + sign * (t.mLC + t.mRC));
        std::vector<float> x = randomVector(t.mN * t.mC * t.mH * t.mW, 71u);
        EXPECT_EQ(runLayerForward(f.mLayer, x), directChangeSize(t, x, f.mLayer->mOutH, f.mLayer->mOutW));
    }
}

TEST(ChangeSizeLayerTest, GradientsMatchFiniteDifferences) {
    for (const SizeCase& t : kCases) {
        SCOPED_TRACE(caseName(t));
        SizeFixture f(t);
        std::vector<float> x = randomVector(t.mN * t.mC * t.mH * t.mW, 72u);
        int outCount = t.mN * t.mC * f.mLayer->mOutH * f.mLayer->mOutW;
        checkGradient(
            "change size input delta", x, outCount, GradCheck(),
            [&](const std::vector<float>& in, std::vector<float>& y) { y = runLayerForward(f.mLayer, in); },
            [&](const std::vector<float>& dy, std::vector<float>& dx) { dx = runLayerBackward(f.mLayer, dy); });
        EXPECT_GT(f.mLayer->mUpdateCount, 0);
        expectStepTensorsEmpty({f.mLayer});
    }
}

TEST(ChangeSizeLayerTest, EdgeCases) {
    // EXPAND with TC = 1 on a 2 x 2 plane: a 3 x 2 plane whose first row is 0.
    SizeFixture expand({kExpandType, 1, 1, 2, 2, 1, 0, 0, 0, 1});
    EXPECT_EQ(runLayerForward(expand.mLayer, {1, 2, 3, 4}), (std::vector<float>{0, 0, 1, 2, 3, 4}));
    // The two 9s are the delta of the added row, which no input element feeds, so they must vanish
    // from dX.
    EXPECT_EQ(runLayerBackward(expand.mLayer, {9, 9, 5, 6, 7, 8}), (std::vector<float>{5, 6, 7, 8}));
    // CROP with LC = RC = 1 on 4 x 4: the 4 x 2 middle columns; in backward the outer columns of dX are 0.
    SizeFixture crop({kCropType, 1, 1, 4, 4, 0, 0, 1, 1, 1});
    std::vector<float> x(16);
    for (int i = 0; i < 16; ++i) x[i] = static_cast<float>(i);
    EXPECT_EQ(runLayerForward(crop.mLayer, x), (std::vector<float>{1, 2, 5, 6, 9, 10, 13, 14}));
    EXPECT_EQ(runLayerBackward(crop.mLayer, {1, 2, 3, 4, 5, 6, 7, 8}),
              (std::vector<float>{0, 1, 2, 0, 0, 3, 4, 0, 0, 5, 6, 0, 0, 7, 8, 0}));
    // EXPAND then CROP with the same amounts gives the input back.
    SizeCase there = {kExpandType, 2, 3, 3, 4, 1, 2, 3, 1, 1};
    SizeCase back = there;
    back.mType = kCropType;
    // CROP starts from the expanded size: 3 + (1 + 2) = 6 rows and 4 + (3 + 1) = 8 columns.
    back.mH += 3;
    back.mW += 4;
    SizeFixture a(there), b(back);
    std::vector<float> in = randomVector(72, 73u);
    EXPECT_EQ(runLayerForward(b.mLayer, runLayerForward(a.mLayer, in)), in);
}

// A CROP that leaves no rows or columns, and negative amounts, end the run naming the layer and the shape.
TEST(ChangeSizeLayerTest, AmountsThatLeaveNothingEndTheRun) {
    struct Reject {
        SizeCase mCase;
        const char* mMessage;
    };
    // Rows 4 - 2 - 2 and columns 5 - 3 - 2 are both exactly 0, the boundary of what is rejected.
    // The messages are regular expressions, hence the escaped parentheses.
    const Reject kRejects[] = {
        {{kCropType, 2, 3, 4, 5, 2, 2, 0, 0, 1}, "CROP layer 4: TC 2, BC 2, LC 0, RC 0 leave no rows or columns of the input \\(2, 3, 4, 5\\)"},
        {{kCropType, 1, 1, 4, 5, 0, 1, 3, 2, 1}, "CROP layer 4: TC 0, BC 1, LC 3, RC 2 leave no rows or columns"},
        {{kExpandType, 1, 1, 4, 5, -1, 0, 0, 0, 1}, "EXPAND layer 4: the amounts TC -1, BC 0, LC 0, RC 0 must not be negative"},
    };
    for (const Reject& r : kRejects) {
        SCOPED_TRACE(caseName(r.mCase));
        // EXPECT_EXIT matches the child's stderr, so dup2 sends stdout there first; it runs before
        // the fixture, whose construction is what must exit with code 1.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                SizeFixture f(r.mCase);
            },
            testing::ExitedWithCode(1), r.mMessage);
    }
}
