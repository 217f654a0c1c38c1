/*
 * Checks the per-pixel softmax head: class choice, probabilities, loss map and input delta, for
 * cross-entropy (loss type 0) and focal loss (loss type 1). makeLayer prepares a layer on a rig,
 * which must outlive it, and runPass sends scores and a label map through one forward and backward
 * and copies the results out. Scores are stored channel by channel within an image, so value j of
 * pixel s in image i lies at i * c * hw + j * hw + s. Labels are zero-based class indices held as
 * floats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "layers/heads/SoftMaxImgLayer.h"
#include "support/GradCheck.h"
#include "support/LayerDescs.h"
#include "support/LayerRig.h"

namespace {

// A layer of n images with c channels of h x w, ready to run, on the rig's pools.
std::unique_ptr<SoftMaxImgLayer> makeLayer(LayerRig& rig, int n, int c, int h, int w, int lossType) {
    auto layer = std::make_unique<SoftMaxImgLayer>(lossType);
    setLayerIdentity(layer.get(), "SFMIMG", 9);
    rig.attach(layer.get());
    layer->setInputShape(n, c, h, w);
    layer->initLayer();
    return layer;
}

struct PassResult {
    std::vector<float> mY, mClass, mProb, mDelta, mLoss;
    float mMeanLoss = 0.f;
};

PassResult runPass(SoftMaxImgLayer* layer, const std::vector<float>& x, const std::vector<float>& labels) {
    PassResult r;
    BatchTargets maps;
    // labels has one value per pixel, n * h * w in total, while mCount is the number of images.
    // The layer gets a pointer, so the vector must live until the pass ends.
    maps.mLabelMaps = labels.data();
    maps.mCount = layer->mInN;
    layer->takeTargets(maps);
    r.mY = runLayerForward(layer, x);
    r.mClass = readBlock(layer->mClassMap->mBlock);
    r.mProb = readBlock(layer->mProbMap->mBlock);
    // The incoming delta is zero because a loss head has no layer above it; what comes back stems
    // from the labels alone. The loss map is read after this call.
    r.mDelta = runLayerBackward(layer, std::vector<float>(x.size(), 0.f));
    r.mLoss = readBlock(layer->mLossMap->mBlock);
    r.mMeanLoss = layer->batchLoss();
    return r;
}

struct TieCase {
    int mC;
    std::vector<float> mScores;
    int mClass;
};

}  // namespace

TEST(SoftMaxImgLayer, ShapesAndType) {
    LayerRig rig(1 << 16);
    auto layer = makeLayer(rig, 2, 3, 4, 5, 0);
    EXPECT_EQ(layer->mOutC, 3);
    EXPECT_EQ(layer->mOutH, 4);
    EXPECT_EQ(layer->mOutW, 5);
    for (Tensor* t : {layer->mLabelMap.get(), layer->mClassMap.get(), layer->mProbMap.get(), layer->mLossMap.get()}) {
        // These maps hold one value per pixel and none per channel: 2 * 4 * 5 = 40, although the
        // layer has 3 channels.
        EXPECT_EQ(t->mCount, 2 * 4 * 5);
        EXPECT_NE(t->mBlock->mData, nullptr);
    }
}

// Equal maxima: the lowest channel wins, whatever lane of the device form holds it.
TEST(SoftMaxImgLayer, TiesGoToTheLowestChannel) {
    // The nine-channel case has its maximum at 0, 4 and 8 and must answer 0; the six-channel case
    // has it in the last channel, which a scan ending early would miss. In the last case the
    // scores are negative, so a running maximum that started at 0 would not be replaced.
    const TieCase cases[] = {
        {2, {1.f, 1.f}, 0},
        {4, {0.f, 3.f, 3.f, 3.f}, 1},
        {8, {0.f, 5.f, 0.f, 0.f, 5.f, 0.f, 0.f, 0.f}, 1},
        {8, {0.f, 0.f, 0.f, 0.f, 0.f, 5.f, 5.f, 0.f}, 5},
        {6, {0.f, 0.f, 0.f, 0.f, 0.f, 2.f}, 5},
        {9, {7.f, 0.f, 0.f, 0.f, 7.f, 0.f, 0.f, 0.f, 7.f}, 0},
        {3, {-1.f, -1.f, -2.f}, 0},
    };
    for (const TieCase& t : cases) {
        SCOPED_TRACE(t.mC);
        LayerRig rig(1 << 16);
        auto layer = makeLayer(rig, 1, t.mC, 1, 1, 0);
        PassResult r = runPass(layer.get(), t.mScores, {0.f});
        EXPECT_EQ(r.mClass[0], static_cast<float>(t.mClass));
        EXPECT_EQ(r.mProb[0], r.mY[t.mClass]);
    }
}

TEST(SoftMaxImgLayer, EqualScoresOfTwoClassesGiveOneHalf) {
    LayerRig rig(1 << 16);
    auto layer = makeLayer(rig, 1, 2, 1, 2, 0);
    PassResult r = runPass(layer.get(), {0.3f, -1.f, 0.3f, -1.f}, {0.f, 1.f});  // pixel 0 ties; pixel 1 not
    // Indices 0 and 2 are the two channels of pixel 0, since each channel holds two neighbouring
    // pixels. Equal scores must give exactly 0.5.
    EXPECT_EQ(r.mY[0], 0.5f);
    EXPECT_EQ(r.mY[2], 0.5f);
    EXPECT_EQ(r.mClass[0], 0.f);
    EXPECT_EQ(r.mClass[1], 0.f);
}

TEST(SoftMaxImgLayer, UniformScoresWithLabelTwo) {
    // Four classes, 2 x 2 pixels, all scores 0, every label 2: loss ln 4 per pixel, delta (1, 1, -3, 1) r / 4.
    LayerRig rig(1 << 16);
    auto layer = makeLayer(rig, 1, 4, 2, 2, 0);
    PassResult r = runPass(layer.get(), std::vector<float>(16, 0.f), std::vector<float>(4, 2.f));
    // This 4 is the pixel count h * w, not the class count. The delta is thus -0.75 / 4 = -0.1875
    // for the labelled class and 0.25 / 4 = 0.0625 for the others.
    const float rScale = 1.0f / 4.0f;
    for (int p = 0; p < 4; ++p) {
        EXPECT_FLOAT_EQ(r.mLoss[p], std::log(4.0f));
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(r.mY[j * 4 + p], 0.25f);
            EXPECT_FLOAT_EQ(r.mDelta[j * 4 + p], (j == 2 ? -0.75f : 0.25f) * rScale);
        }
    }
    EXPECT_FLOAT_EQ(r.mMeanLoss, std::log(4.0f));
}

TEST(SoftMaxImgLayer, ThreeClassesSumToOneAndPickTheArgMax) {
    LayerRig rig(1 << 18, 0, 0, 0);  // device-type pools
    const int n = 2, c = 3, h = 3, w = 5, hw = h * w;
    auto layer = makeLayer(rig, n, c, h, w, 0);
    std::vector<float> x = randomVector(n * c * hw, 11u, -3.f, 3.f);
    std::vector<float> labels(n * hw);
    // The fraction shows that labels are cut off and not rounded: 0.7, 1.7 and 2.7 select 0, 1 and
    // 2, while rounding would give 1, 2 and 3.
    for (int p = 0; p < n * hw; ++p) labels[p] = static_cast<float>(p % 3) + 0.7f;  // 2.7 selects class 2
    PassResult r = runPass(layer.get(), x, labels);
    double lossSum = 0.0;
    for (int i = 0; i < n; ++i)
        for (int s = 0; s < hw; ++s) {
            int pixel = i * hw + s;
            float sum = 0.f;
            int best = 0;
            for (int j = 0; j < c; ++j) {
                sum += r.mY[i * c * hw + j * hw + s];
                // The strict comparison keeps the earlier channel on equal scores, the same tie
                // rule the layer follows.
                if (x[i * c * hw + j * hw + s] > x[i * c * hw + best * hw + s]) best = j;
            }
            EXPECT_NEAR(sum, 1.0f, 1e-6f);
            EXPECT_EQ(r.mClass[pixel], static_cast<float>(best));
            int t = pixel % 3;
            EXPECT_FLOAT_EQ(r.mLoss[pixel], -std::log(r.mY[i * c * hw + t * hw + s]));
            lossSum += r.mLoss[pixel];
        }
    // The reported loss is the mean over all n * h * w pixels.
    EXPECT_NEAR(r.mMeanLoss, lossSum / (n * hw), 1e-5);
}

TEST(SoftMaxImgLayer, FocalLossFollowsItsFormula) {
    LayerRig rig(1 << 16);
    auto layer = makeLayer(rig, 1, 3, 1, 2, 1);
    const std::vector<float> x = {0.5f, -0.2f, 1.0f, 0.1f, -1.0f, 0.4f};  // channel-major, 2 pixels
    PassResult r = runPass(layer.get(), x, {1.f, 0.f});
    for (int s = 0; s < 2; ++s) {
        int t = s == 0 ? 1 : 0;
        float pt = r.mY[t * 2 + s];
        float q = 1.f - pt;
        // Comes from differentiating -0.25 q^2 ln(pt) through the softmax. The logarithm is not
        // positive, so k is at least q, and the labelled class gets a delta of at most 0 while the
        // others get one of at least 0. The deltas of a pixel add up to 0, because the other
        // probabilities sum to q.
        float k = q - 2.f * pt * std::log(pt);
        EXPECT_FLOAT_EQ(r.mLoss[s], -0.25f * q * q * std::log(pt));
        for (int j = 0; j < 3; ++j) {
            float pj = r.mY[j * 2 + s];
            float expected = j == t ? -0.25f * q * q * k : 0.25f * pj * q * k;  // no factor 1/(h w)
            EXPECT_FLOAT_EQ(r.mDelta[j * 2 + s], expected) << s << " " << j;
        }
    }
}

TEST(SoftMaxImgLayer, ZeroProbabilityGivesAnInfiniteLoss) {
    LayerRig rig(1 << 16);
    auto layer = makeLayer(rig, 1, 2, 1, 1, 0);
    // A gap of 200 makes the first probability about e^-200, too small for a float, so it becomes
    // exactly 0. The loss -ln(0) is then passed on as infinity and is not clamped.
    PassResult r = runPass(layer.get(), {0.f, 200.f}, {0.f});
    EXPECT_EQ(r.mY[0], 0.f);
    EXPECT_TRUE(std::isinf(r.mLoss[0]) && r.mLoss[0] > 0.f);
}

// The delta is the derivative of the pixel losses' sum, times 1/(h w) for cross-entropy.
TEST(SoftMaxImgLayer, GradientMatchesNumericDerivative) {
    const int n = 2, c = 5, h = 2, w = 3, hw = h * w;
    for (int lossType : {0, 1}) {
        SCOPED_TRACE(lossType);
        LayerRig rig(1 << 18);
        auto layer = makeLayer(rig, n, c, h, w, lossType);
        std::vector<float> labels(n * hw);
        // Stepping by 3 modulo 5 gives 0, 3, 1, 4, 2 and so on, so the 12 pixels use every class.
        for (int p = 0; p < n * hw; ++p) labels[p] = static_cast<float>((p * 3) % c);
        BatchTargets maps;
    maps.mLabelMaps = labels.data();
    maps.mCount = layer->mInN;
    // The targets are handed over once and serve all the passes the checker makes, so labels has
    // to stay alive and unchanged until the check is done.
    layer->takeTargets(maps);
        // Brings the summed loss to the delta's scale: 1/6 for cross-entropy with 2 x 3 pixels, 1
        // for focal loss. The image count does not enter, unlike in batchLoss(), which divides by
        // n as well.
        float scale = lossType == 0 ? 1.0f / hw : 1.0f;
        std::vector<float> x = randomVector(n * c * hw, 5u + lossType, -2.f, 2.f);
        std::vector<float> delta;
        auto forward = [&](const std::vector<float>& in, std::vector<float>& y) {
            runLayerForward(layer.get(), in);
            // delta belongs to the latest forward call; the backward lambda returns it scaled by
            // dy[0] and computes nothing anew.
            delta = runLayerBackward(layer.get(), std::vector<float>(in.size(), 0.f));
            std::vector<float> loss = readBlock(layer->mLossMap->mBlock);
            double sum = 0.0;
            for (float v : loss) sum += v;
            y.assign(1, static_cast<float>(sum * scale));
        };
        auto backward = [&](const std::vector<float>& dy, std::vector<float>& dx) {
            dx.resize(delta.size());
            for (size_t i = 0; i < delta.size(); ++i) dx[i] = dy[0] * delta[i];
        };
        GradCheck cfg;
        cfg.mStep = 1e-2f;
        cfg.mTol = 2e-3f;
        EXPECT_EQ(checkGradient("SoftMaxImg", x, 1, cfg, forward, backward), 0);
    }
}
