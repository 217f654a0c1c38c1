/*
 * Checks the softmax head for one label per sample: output, predicted class and probability, loss
 * and input delta, with loss types 0 and 1. SoftmaxFixture::step hands over the labels, runs
 * forward and backward and returns the delta, while the loss stays in the layer. Labels count from
 * 1 but predicted classes count from 0, so label k belongs to output k - 1. The layer's mLoss is
 * the sum over the batch, and batchLoss() turns it into the mean.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <vector>

#include "layers/heads/SoftMaxVecLayer.h"
#include "support/GradCheck.h"
#include "support/LayerDescs.h"
#include "support/LayerRig.h"

namespace {

struct SoftmaxFixture {
    SoftmaxFixture(int n, int c, int lossType, int mainType = 1)
        : mRig(1 << 20, 1, mainType, mainType), mLayer(lossType) {
        setLayerIdentity(&mLayer, "SFMVEC", 3);
        mRig.attach(&mLayer);
        mLayer.setInputShape(n, c, 1, 1);
        mLayer.initLayer();
    }
    // forward, then backward from the labels; returns the input delta, leaves the loss in mLoss.
    std::vector<float> step(const std::vector<float>& x, const std::vector<int>& labels, std::vector<float>* y) {
        BatchTargets targets;
        targets.mLabels = labels.data();
        targets.mCount = static_cast<int>(labels.size());
        mLayer.takeTargets(targets);
        setLayerInput(&mLayer, x);
        mLayer.forward();
        // The output has to be copied before freeForwardBuf() gives its buffer up; callers that
        // need just the delta or the loss pass null.
        if (y != nullptr) *y = layerOutput(&mLayer);
        mLayer.freeForwardBuf();
        mLayer.backward();
        std::vector<float> dx = layerInDelta(&mLayer);
        mLayer.freeBackwardBuf();
        return dx;
    }
    LayerRig mRig;
    SoftMaxVecLayer mLayer;
};

TEST(SoftMaxVecLayerTest, UniformScoresGiveLnFourAndTheDelta) {
    SoftmaxFixture f(1, 4, 0);
    std::vector<float> y;
    std::vector<float> dx = f.step({0.f, 0.f, 0.f, 0.f}, {2}, &y);
    EXPECT_EQ(y, std::vector<float>(4, 0.25f));
    EXPECT_NEAR(f.mLayer.mLoss, std::log(4.f), 1e-6f);
    // Label 2 selects index 1, whose delta is 0.25 - 1 = -0.75; the others keep their probability
    // 0.25.
    EXPECT_EQ(dx, (std::vector<float>{0.25f, -0.75f, 0.25f, 0.25f}));
    // The stored label remains one-based; the shift to an index happens where it is used.
    EXPECT_EQ(readBlock(f.mLayer.mLabels->mBlock)[0], 2.f);
}

struct PredictionCase {
    int mC;
    std::vector<float> mScores;
    float mClass;
    // A value of 0 means that the expected probability is taken from the layer's output at mClass.
    float mProb;
};

TEST(SoftMaxVecLayerTest, PredictedClassAndProbability) {
    const PredictionCase kCases[] = {
        {1, {3.5f}, 0.f, 3.5f},            // one class: the raw score passes through
        {2, {1.f, 1.f}, 0.f, 0.5f},        // a tie keeps the first class
        {3, {0.f, 2.f, 2.f}, 1.f, 0.f},    // probability checked against the output below
    };
    for (const PredictionCase& t : kCases) {
        SCOPED_TRACE(t.mC);
        SoftmaxFixture f(1, t.mC, 0);
        setLayerInput(&f.mLayer, t.mScores);
        // No targets are handed over: the predicted class and probability come from the scores
        // alone, so forward works without labels.
        f.mLayer.forward();
        std::vector<float> y = layerOutput(&f.mLayer);
        EXPECT_EQ(readBlock(f.mLayer.mPredClass->mBlock)[0], t.mClass);
        // For scores 0, 2, 2 this is e^2 / (1 + 2 e^2), about 0.468, read from the output so that
        // the comparison can be exact.
        float expectedProb = t.mProb != 0.f ? t.mProb : y[static_cast<int>(t.mClass)];
        EXPECT_EQ(readBlock(f.mLayer.mPredProb->mBlock)[0], expectedProb);
        if (t.mC == 1) {
            EXPECT_EQ(y[0], t.mScores[0]);
        }
    }
}

// Label 3 becomes 3.0 and selects index 2; the batch loss is the sum of the sample losses (not averaged).
TEST(SoftMaxVecLayerTest, BatchLossIsTheSumOfSampleLosses) {
    std::vector<float> x = randomVector(3 * 4, 41u);
    std::vector<int> labels = {3, 1, 4};
    SoftmaxFixture batch(3, 4, 0);
    std::vector<float> y;
    std::vector<float> dx = batch.step(x, labels, &y);
    EXPECT_EQ(readBlock(batch.mLayer.mLabels->mBlock), (std::vector<float>{3.f, 1.f, 4.f}));
    float sum = 0.f;
    for (int i = 0; i < 3; ++i) {
        SoftmaxFixture one(1, 4, 0);
        std::vector<float> row(x.begin() + i * 4, x.begin() + i * 4 + 4);
        std::vector<float> rowDelta = one.step(row, {labels[i]}, nullptr);
        sum += one.mLayer.mLoss;
        // The match is exact because the samples do not affect each other and the delta carries no
        // 1/n.
        for (int j = 0; j < 4; ++j) EXPECT_EQ(dx[i * 4 + j], rowDelta[j]);
        // With loss type 0 the labelled class gets its probability minus 1. For the third sample,
        // label 4 leads to index 2 * 4 + 3 = 11.
        EXPECT_EQ(dx[i * 4 + labels[i] - 1], y[i * 4 + labels[i] - 1] - 1.f);
    }
    EXPECT_FLOAT_EQ(batch.mLayer.mLoss, sum);
    EXPECT_FLOAT_EQ(batch.mLayer.batchLoss(), sum / batch.mLayer.mInN);  // the step reports the sample mean
}

// The delta is the derivative of the summed loss, for both loss kinds.
TEST(SoftMaxVecLayerTest, GradientsMatchFiniteDifferences) {
    struct GradCase {
        int mLossType, mN, mC, mMainType;
    };
    const GradCase kCases[] = {{0, 1, 3, 1}, {0, 4, 5, 0}, {1, 1, 4, 1}, {1, 3, 6, 0}};
    for (const GradCase& t : kCases) {
        SCOPED_TRACE(t.mLossType * 100 + t.mN * 10 + t.mC);
        SoftmaxFixture f(t.mN, t.mC, t.mLossType, t.mMainType);
        std::vector<int> labels;
        // Keeps the labels within 1 ... C while varying them: 4 samples with 5 classes get 1, 3,
        // 5, 2.
        for (int i = 0; i < t.mN; ++i) labels.push_back(1 + (i * 2) % t.mC);
        std::vector<float> x = randomVector(t.mN * t.mC, 42u, -2.f, 2.f);
        std::vector<float> delta;
        GradCheck cfg;
        cfg.mStep = 1e-3f;
        checkGradient(
            "softmax delta", x, 1, cfg,
            [&](const std::vector<float>& in, std::vector<float>& loss) {
                // The loss is the batch sum, of which the delta is the plain derivative, so no
                // scale is set in cfg. The delta is kept for the second lambda, which multiplies
                // it by dy[0].
                delta = f.step(in, labels, nullptr);
                loss[0] = f.mLayer.mLoss;
            },
            [&](const std::vector<float>& dy, std::vector<float>& dx) {
                dx = delta;
                for (float& v : dx) v *= dy[0];
            });
    }
}

TEST(SoftMaxVecLayerTest, LabelOutsideTheClassesIsFatal) {
    // In this style the child starts the test program afresh instead of going on from a bare fork,
    // which would carry over locks held by threads that do not exist in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the BLAS worker threads are running
    // 0 and 4 are the nearest values outside 1 ... 3, and -1 covers the negative side. A
    // zero-based label would show up here as 0.
    const int kBadLabels[] = {0, 4, -1};
    for (int label : kBadLabels) {
        SCOPED_TRACE(label);
        // The fixture is built inside the statement, so the exit with code 1 ends the child and
        // the loop goes on. The child's stdout is sent to stderr, where the message is matched.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                SoftmaxFixture f(1, 3, 0);
                f.step({0.f, 1.f, 2.f}, {label}, nullptr);
            },
            ::testing::ExitedWithCode(1), "SoftMax label .* out of range 1 ... 3");
    }
}

}  // namespace
