// The YOLO3 and SSD heads as layers: input-size check, a whole step, the loss they report and their delta
// against finite differences of the objective it is the derivative of.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "backend/DefaultBoxRecord.h"
#include "backend/kernels/DetectionKernels.h"
#include "layers/LayerDesc.h"
#include "layers/heads/DetectionLoss.h"
#include "layers/heads/SSDLayer.h"
#include "layers/heads/Softmax.h"
#include "layers/heads/YOLO3Layer.h"
#include "support/GradCheck.h"
#include "support/LayerRig.h"
#include "layers/LayerFactory.h"

namespace {

enum class Head { Yolo3, Ssd };

// classNum counts the object classes without the background, which takes index 0. The descriptor
// carries one more, so 20 here becomes an mClassCount of 21 in the layer.
LayerDesc headDesc(Head head, int classNum, int lossType, int keepTop = 10) {
    LayerDesc desc;
    desc.mType = head == Head::Yolo3 ? "YOLO3" : "SSD";
    desc.mLayerId = 9;
    desc.mInts["classNum"] = classNum + 1;  // as the reader stores it
    desc.mInts["keepTopMatchNum"] = keepTop;
    desc.mInts["LossType"] = lossType;
    return desc;
}

// The caller owns the returned layer. The downcast is unchecked and holds because headDesc()
// produces just the two detection types.
OneStageDetLayer* createHead(Head head, int classNum, int lossType, int keepTop = 10) {
    LayerDesc desc = headDesc(head, classNum, lossType, keepTop);
    VexFatherLayer* layer = createLayer(desc, {});
    return static_cast<OneStageDetLayer*>(layer);
}

// Truth boxes of one image.
struct Truth {
    // mSample points into the two vectors, so it has to be filled after them and a Truth must
    // outlive its use by the layer. Copying a Truth would leave the copy's mSample pointing at the
    // source's buffers. Boxes are four floats (centre x, centre y, width, height) and classes
    // count from 1, since 0 is the background.
    Truth(std::vector<float> boxes, std::vector<int> classes) : mBoxes(std::move(boxes)), mClasses(std::move(classes)) {
        mSample = DetectionSample{mBoxes.data(), mClasses.data(), static_cast<int>(mClasses.size())};
    }
    std::vector<float> mBoxes;
    std::vector<int> mClasses;
    DetectionSample mSample;
};

struct HeadFixture {
    HeadFixture(Head head, int n, int classNum, int lossType, int keepTop = 10)
        : mRig(1 << 22), mLayer(createHead(head, classNum, lossType, keepTop)) {
        mRig.attach(mLayer.get());
        // A default box takes 4 regression values, 1 background score and classNum class scores.
        // With 2 classes that is 7 values, so YOLO3 needs 10647 * 7 = 74529 per image. The box
        // count is already known before the shape is set.
        mPerImage = mLayer->mBoxCount * (classNum + 5);
        mLayer->setInputShape(n, mPerImage, 1, 1);
        mLayer->initLayer();
    }
    // One forward (output captured), returning the input delta; the loss stays in the layer.
    std::vector<float> forward(const std::vector<float>& x, const std::vector<DetectionSample>& truths,
                               std::string* printed = nullptr) {
        BatchTargets targets;
        targets.mDetections = truths.data();
        targets.mCount = static_cast<int>(truths.size());
        mLayer->takeTargets(targets);
        setLayerInput(mLayer.get(), x);
        testing::internal::CaptureStdout();
        mLayer->forward();
        // Text still in the stdio buffer is pushed out while the capture is active, so that it
        // ends up in out.
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        if (printed != nullptr) *printed = out;
        mLayer->freeForwardBuf();
        // Unlike the heads that form their delta in backward(), this one has it ready after
        // forward(), and it outlasts freeForwardBuf(). It is therefore read here, before the
        // backward calls that finish the step.
        std::vector<float> delta = layerInDelta(mLayer.get());
        mLayer->backward();
        mLayer->freeBackwardBuf();
        return delta;
    }
    // Points at the live row of box b, which must lie in 0 ... mBoxCount - 1. A forward pass
    // rewrites the row's state, truth index and offset, so callers that need a lasting snapshot
    // copy the row.
    const float* record(int b) const {
        return mLayer->mDefaultBoxes->mBlock->mData + static_cast<size_t>(b) * kBoxRecordLength;
    }
    // Declared before the layer so that it is destroyed after it; the layer is attached to this
    // rig.
    LayerRig mRig;
    std::unique_ptr<OneStageDetLayer> mLayer;
    int mPerImage = 0;
};

// Truth boxes placed on a few default boxes of the table, shifted and scaled a little.
Truth truthNear(const HeadFixture& f, const std::vector<int>& boxes, const std::vector<int>& classes) {
    std::vector<float> values;
    for (size_t k = 0; k < boxes.size(); ++k) {
        const float* r = f.record(boxes[k]);
        // Small changes keep a strong overlap with the default box, so that the tests can count on
        // at least one positive per truth. The shift in x grows with k: 0.01 for the first box,
        // 0.02 for the second.
        values.insert(values.end(), {r[kBoxX] + 0.01f * (k + 1), r[kBoxY] - 0.004f, r[kBoxW] * 1.1f, r[kBoxH] * 0.95f});
    }
    return Truth(values, classes);
}

// The objective the delta is the derivative of, for the boxes chosen in one image: class losses of the
// positives over their count, of the negatives over theirs, and the positives' regression sum over their
// count. chosen: the records of the boxes the forward pass chose, with their states.
double detectionObjective(const std::vector<std::vector<float>>& chosen, const std::vector<float>& x,
                          const DetectionSample& truth, int classCount, int lossType) {
    double pos = 0.0, neg = 0.0, reg = 0.0;
    int p = 0, n = 0;
    for (const std::vector<float>& record : chosen) {
        const float* r = record.data();
        const int state = static_cast<int>(r[kBoxState]);
        // The offset leads to the box's first value in x: four regression values, then the class
        // scores from v + 4. Records hold floats, and offsets of this size are exact in a float,
        // so the cast loses nothing.
        const float* v = x.data() + static_cast<int>(r[kBoxOffset]);
        if (state == kBoxNegative) {
            neg += softmaxLogitLoss(lossType, v + 4, classCount, 0, 1.0f);
            ++n;
            continue;
        }
        const float* g = truth.mBoxes + 4 * static_cast<int>(r[kBoxTruth]);
        pos += softmaxLogitLoss(lossType, v + 4, classCount, truth.mClasses[static_cast<int>(r[kBoxTruth])], 1.0f);
        reg += smoothL1(v[0] - encodeCentre(g[0], r[kBoxX], r[kBoxW])) +
               smoothL1(v[1] - encodeCentre(g[1], r[kBoxY], r[kBoxH])) + smoothL1(v[2] - encodeSize(g[2], r[kBoxW])) +
               smoothL1(v[3] - encodeSize(g[3], r[kBoxH]));
        ++p;
    }
    // An image without truth boxes has p = 0; the guards turn what would be 0 / 0 into a zero
    // share.
    return (p > 0 ? pos / p : 0.0) + (n > 0 ? neg / n : 0.0) + (p > 0 ? reg / p : 0.0);
}

}  // namespace

TEST(OneStageDetLayerTest, TablesFollowTheHeadAndInputsMustFitThem) {
    struct Case {
        Head mHead;
        int mBoxes;
    };
    for (const Case& t : {Case{Head::Yolo3, 10647}, Case{Head::Ssd, 8732}}) {
        HeadFixture f(t.mHead, 2, 20, 0);
        EXPECT_EQ(f.mLayer->mBoxCount, t.mBoxes);
        EXPECT_EQ(f.mPerImage, t.mBoxes * 25);
        EXPECT_EQ(f.mLayer->mClassCount, 21);
        EXPECT_EQ(f.mLayer->mDefaultBoxes->mBlock->mCount, t.mBoxes * kBoxRecordLength);
        EXPECT_EQ(f.mLayer->mLayerType, t.mHead == Head::Yolo3 ? 28 : 17);
        EXPECT_EQ(f.mLayer->mOutC, f.mPerImage);
    }
}

TEST(OneStageDetLayerDeathTest, InputOfAnotherSizeIsRejectedWithBothSizes) {
    std::unique_ptr<OneStageDetLayer> yolo(createHead(Head::Yolo3, 3, 0));
    // The death test matches stderr, so the child process sends its stdout there first. The shape
    // gives 7 * 100 * 100 = 70000 values against 10647 * (4 + 4) = 85176 needed.
    EXPECT_EXIT({ dup2(2, 1); yolo->setInputShape(4, 7, 100, 100); }, ::testing::ExitedWithCode(1),
                "\"YOLO3\" layer ID 9: its input holds 70000 values per image, but 10647 default boxes x \\(4 "
                "classes \\+ 4\\) need 85176");
    std::unique_ptr<OneStageDetLayer> ssd(createHead(Head::Ssd, 1, 0));
    // One box too many: 8733 * 6 = 52398 values where 8732 * 6 = 52392 fit, which shows that a
    // surplus is refused as well as a shortage.
    EXPECT_EXIT({ dup2(2, 1); ssd->setInputShape(1, 8733 * 6, 1, 1); }, ::testing::ExitedWithCode(1),
                "\"SSD\" layer ID 9: its input holds 52398 values per image, but 8732 default boxes");
}

TEST(OneStageDetLayerTest, ImageWithoutTruthTakesKeepTopNegativesAndTheirMeanLoss) {
    HeadFixture f(Head::Ssd, 1, 2, 0);
    std::vector<float> x = randomVector(f.mPerImage, 21u, -1.0f, 1.0f);
    Truth none({}, {});
    std::string printed;
    // With no positives to set the number of negatives, the layer falls back on keepTopMatchNum,
    // 10 by default in this fixture.
    std::vector<float> delta = f.forward(x, {none.mSample}, &printed);
    EXPECT_EQ(f.mLayer->mPosCount[0], 0);
    EXPECT_EQ(f.mLayer->mNegCount[0], 10);
    double sum = 0.0;
    int negatives = 0;
    for (int b = 0; b < f.mLayer->mBoxCount; ++b) {
        if (static_cast<int>(f.record(b)[kBoxState]) != kBoxNegative) continue;
        // Box b starts at b * 7 (4 regression values and 3 scores), so its scores start 4 further
        // on. A negative is scored against class 0, the background.
        sum += softmaxLogitLoss(0, x.data() + b * 7 + 4, 3, 0, 1.0f);
        ++negatives;
    }
    EXPECT_EQ(negatives, 10);
    EXPECT_NEAR(f.mLayer->batchLoss(), sum / 10.0, 1e-5);
    size_t lines = 0;
    for (size_t at = printed.find("negative, confLoss"); at != std::string::npos; at = printed.find("negative, confLoss", at + 1))
        ++lines;
    EXPECT_EQ(lines, 10u);
    const std::string closing = std::string(87, '-') + "\r\n";
    EXPECT_EQ(printed.substr(printed.size() - closing.size()), closing);
    int nonZero = 0;
    // The comparison adds 1 per non-zero entry. Negatives have no regression target, so a count
    // above 30 would mean that their first four values, or boxes outside the choice, received a
    // delta.
    for (float d : delta) nonZero += d != 0.0f;
    EXPECT_EQ(nonZero, 10 * 3);  // class scores of the ten negatives only
}

TEST(OneStageDetLayerTest, StepLeavesNoBlockAndBatchLossIsTheMeanOfItsImages) {
    HeadFixture batch(Head::Yolo3, 2, 2, 0);
    HeadFixture single(Head::Yolo3, 1, 2, 0);
    // The truths are derived from the batch fixture's table but serve the single fixture too, as
    // both are YOLO3 heads with the same default boxes.
    Truth a = truthNear(batch, {4000, 10200}, {1, 2});
    Truth b = truthNear(batch, {300}, {2});
    std::vector<float> x = randomVector(2 * batch.mPerImage, 8u, -1.0f, 1.0f);
    std::vector<float> delta = batch.forward(x, {a.mSample, b.mSample});
    expectStepTensorsEmpty({batch.mLayer.get()});
    const float total = batch.mLayer->mTotalLoss;
    EXPECT_FLOAT_EQ(batch.mLayer->batchLoss(), total / 2.0f);
    // Each image's part of the batch delta and loss is what the image gives alone.
    float lossSum = 0.0f;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        std::vector<float> xi(x.begin() + i * batch.mPerImage, x.begin() + (i + 1) * batch.mPerImage);
        std::vector<float> di = single.forward(xi, {i == 0 ? a.mSample : b.mSample});
        // Exact equality is intended: no factor of 1/n enters the delta, and neither image may
        // influence the other's box choice.
        EXPECT_TRUE(std::equal(di.begin(), di.end(), delta.begin() + i * batch.mPerImage));
        lossSum += single.mLayer->mTotalLoss;
    }
    EXPECT_FLOAT_EQ(total, lossSum);
    EXPECT_GE(batch.mLayer->mPosCount[0], 2);
    // An image with positives takes three negatives for each of them, for example 6 for 2, instead
    // of the keepTop number.
    EXPECT_EQ(batch.mLayer->mNegCount[0], 3 * batch.mLayer->mPosCount[0]);
}

TEST(OneStageDetLayerTest, DeltaIsTheDerivativeOfThePerKindObjective) {
    struct Case {
        Head mHead;
        int mLossType;
    };
    const Case cases[] = {{Head::Yolo3, 0}, {Head::Yolo3, 1}, {Head::Ssd, 0}, {Head::Ssd, 1}};
    for (const Case& t : cases) {
        SCOPED_TRACE(std::string(t.mHead == Head::Yolo3 ? "YOLO3" : "SSD") + " loss type " + std::to_string(t.mLossType));
        const int classNum = 2;
        const int classCount = classNum + 1;
        HeadFixture f(t.mHead, 1, classNum, t.mLossType);
        Truth truth = truthNear(f, {50, 2000, 4003}, {1, 2, 2});
        std::vector<float> x = randomVector(f.mPerImage, 31u, -1.0f, 1.0f);
        // This pass is run for its side effect: it marks the positives in the box table and links
        // them to their truths. The loop below needs those marks to place the predictions, and the
        // delta is thrown away.
        f.forward(x, {truth.mSample});
        // Regression errors of the positives away from the kinks of smooth L1 at +-1.
        std::vector<float> errors = randomVector(f.mLayer->mBoxCount * 4, 41u, -2.5f, 2.5f);
        for (int b = 0; b < f.mLayer->mBoxCount; ++b) {
            const float* r = f.record(b);
            if (static_cast<int>(r[kBoxState]) != kBoxPositive) continue;
            const float* g = truth.mBoxes.data() + 4 * static_cast<int>(r[kBoxTruth]);
            const float target[4] = {encodeCentre(g[0], r[kBoxX], r[kBoxW]), encodeCentre(g[1], r[kBoxY], r[kBoxH]),
                                     encodeSize(g[2], r[kBoxW]), encodeSize(g[3], r[kBoxH])};
            for (int q = 0; q < 4; ++q) {
                float e = errors[b * 4 + q];
                // Errors within 0.1 of a kink are pulled inside it: 1.05 becomes 0.84 and -0.95
                // becomes -0.76. The results stay between 0.72 and 0.88 in size, far more than the
                // step of 1e-3 from the kink.
                if (std::fabs(std::fabs(e) - 1.0f) < 0.1f) e *= 0.8f;
                x[static_cast<int>(r[kBoxOffset]) + q] = target[q] + e;
            }
        }
        std::vector<float> delta = f.forward(x, {truth.mSample});
        // The table is read again below, so these counts must hold for this second pass; a failure
        // ends the test before an objective is built from the wrong boxes.
        ASSERT_GE(f.mLayer->mPosCount[0], 3);
        ASSERT_EQ(f.mLayer->mNegCount[0], 3 * f.mLayer->mPosCount[0]);
        // The objective depends on the chosen boxes' values only; the check runs on those and on the
        // values of a few boxes that were not chosen (their delta must be 0), every other delta is 0 too.
        std::vector<std::vector<float>> chosen;
        std::vector<int> probed;  // indices into x
        const int perBox = classCount + 4;
        for (int b = 0; b < f.mLayer->mBoxCount; ++b) {
            const int state = static_cast<int>(f.record(b)[kBoxState]);
            const bool isChosen = state == kBoxPositive || state == kBoxNegative;
            // The row is copied, so the objective works from a fixed selection and does not depend
            // on the layer's table afterwards.
            if (isChosen) chosen.emplace_back(f.record(b), f.record(b) + kBoxRecordLength);
            // The sample adds boxes 7, 2007, 4007 and so on; one that is also chosen is still
            // entered once, because a single condition covers both.
            if (isChosen || b % 2000 == 7)
                for (int k = 0; k < perBox; ++k) probed.push_back(b * perBox + k);
        }
        std::vector<bool> inProbe(x.size(), false);
        for (int i : probed) inProbe[i] = true;
        for (size_t i = 0; i < x.size(); ++i) {
            if (!inProbe[i]) {
                ASSERT_EQ(delta[i], 0.0f) << i;
            }
        }
        std::vector<float> probe;
        for (int i : probed) probe.push_back(x[i]);
        std::vector<float> full = x;
        GradCheck cfg;
        cfg.mStep = 1e-3f;
        cfg.mTol = 2e-3f;
        int bad = checkGradient(
            "detection delta", probe, 1, cfg,
            [&](const std::vector<float>& in, std::vector<float>& out) {
                // The probe holds a subset of x, so its values are written back to their places in
                // full before the objective is computed. The layer is not run again, which keeps
                // the choice of boxes the same while values are shifted.
                for (size_t k = 0; k < probed.size(); ++k) full[probed[k]] = in[k];
                out[0] = static_cast<float>(detectionObjective(chosen, full, truth.mSample, classCount, t.mLossType));
            },
            [&](const std::vector<float>& dy, std::vector<float>& dx) {
                for (size_t k = 0; k < probed.size(); ++k) dx[k] = dy[0] * delta[probed[k]];
            });
        EXPECT_EQ(bad, 0);
    }
}
