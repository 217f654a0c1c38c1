/*
 * Checks an element-wise activation layer against a table of outputs and slopes, against finite
 * differences, and by which buffers outlive the forward pass. Each test attaches the layer to a
 * rig, sets the input shape and then calls initLayer before anything runs. The backward pass works
 * from the output that the forward pass left, so the two run in turn on the same layer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "config/ConfigReader.h"
#include "layers/basic/ActiveLayer.h"
#include "support/GradCheck.h"
#include "support/LayerRig.h"

namespace {

struct ValueCase {
    const char* mType;
    float mX;
    float mY;
    float mSlope;  // dX / dY in backward
};

// At x = 0 both rectifiers take the slope of the negative side, 0 and 0.01. The other slopes
// follow from the output: 0.5 * (1 - 0.5) = 0.25 for SIGMOD, 1 - y * y for TANH. e^88 still fits a
// float and e^89 does not, hence the neighbouring rows.
const ValueCase kValues[] = {
    {"RELU", 0.0f, 0.0f, 0.0f},
    {"RELU", 2.5f, 2.5f, 1.0f},
    {"RELU", -1.0f, 0.0f, 0.0f},
    {"LRELU", 0.0f, 0.0f, 0.01f},
    {"LRELU", -2.0f, -0.02f, 0.01f},
    {"LRELU", 3.0f, 3.0f, 1.0f},
    {"SIGMOD", 0.0f, 0.5f, 0.25f},
    {"SIGMOD", -200.0f, 0.0f, 0.0f},  // e^200 overflows, 1 / inf is 0
    {"TANH", 0.0f, 0.0f, 1.0f},
    {"TANH", 1.0f, 0.7615942f, 1.0f - 0.7615942f * 0.7615942f},
    {"TANH", 88.0f, 1.0f, 0.0f},
    {"TANH", 89.0f, 1.0f, 0.0f},      // e^89 overflows: the limit, not NaN
    {"TANH", -89.0f, -1.0f, 0.0f},    // 1 / e^-89 overflows
    {"TANH", 1e30f, 1.0f, 0.0f},
    {"TANH", -1e30f, -1.0f, 0.0f},
};

TEST(ActiveLayerTest, ValuesAndSlopes) {
    LayerRig rig;
    for (const ValueCase& t : kValues) {
        SCOPED_TRACE(std::string(t.mType) + " " + std::to_string(t.mX));
        ActiveLayer layer(activeTypeOf(t.mType));
        rig.attach(&layer);
        layer.setInputShape(1, 1, 1, 1);
        layer.initLayer();
        std::vector<float> y = runLayerForward(&layer, {t.mX});
        ASSERT_FALSE(std::isnan(y[0]));
        EXPECT_NEAR(y[0], t.mY, 1e-6f);
        // A delta of 2 and not 1 shows that the slope is multiplied by dY: LRELU at -2 gives 2 *
        // 0.01 = 0.02.
        std::vector<float> dx = runLayerBackward(&layer, {2.0f});
        EXPECT_NEAR(dx[0], 2.0f * t.mSlope, 1e-6f);
    }
}

struct GradCase {
    const char* mType;
    int mN, mC, mH, mW;
    int mMainType;
};

const GradCase kGradCases[] = {
    {"SIGMOD", 2, 3, 2, 2, 1}, {"RELU", 3, 4, 1, 1, 1}, {"LRELU", 2, 2, 3, 1, 0}, {"TANH", 4, 5, 1, 1, 0},
};

TEST(ActiveLayerTest, GradientsMatchFiniteDifferences) {
    for (const GradCase& t : kGradCases) {
        SCOPED_TRACE(t.mType);
        LayerRig rig(1 << 20, 1, t.mMainType, t.mMainType);
        ActiveLayer layer(activeTypeOf(t.mType));
        rig.attach(&layer);
        layer.setInputShape(t.mN, t.mC, t.mH, t.mW);
        layer.initLayer();
        std::vector<float> x = randomVector(t.mN * t.mC * t.mH * t.mW, 21u, -2.f, 2.f);
        GradCheck cfg;
        cfg.mStep = 1e-3f;
        cfg.mKink = 0.f;        // ReLU and LReLU: skip inputs within reach of the kink
        // Twice the step: an input of 0.0005 moved by 0.001 would cross 0 and mix both slopes in
        // one difference.
        cfg.mKinkRange = 2e-3f;
        checkGradient(
            t.mType, x, static_cast<int>(x.size()), cfg,
            [&](const std::vector<float>& in, std::vector<float>& y) { y = runLayerForward(&layer, in); },
            [&](const std::vector<float>& dy, std::vector<float>& dx) { dx = runLayerBackward(&layer, dy); });
    }
}

// The forward pass keeps the output, not the input; the backward pass counts as an update.
TEST(ActiveLayerTest, KeepsOutputForBackward) {
    LayerRig rig;
    ActiveLayer layer(ActiveType::Sigmoid);
    rig.attach(&layer);
    layer.setInputShape(1, 2, 1, 1);
    layer.initLayer();
    setLayerInput(&layer, {0.f, 1.f});
    layer.forward();
    layer.freeForwardBuf();
    // The input can go at once, but the output has to stay until the backward pass has used and
    // released it.
    EXPECT_EQ(layer.mInput[0].mBlock->mData, nullptr);
    EXPECT_NE(layer.mOutput[0].mBlock->mData, nullptr);
    runLayerBackward(&layer, {1.f, 1.f});
    EXPECT_EQ(layer.mOutput[0].mBlock->mData, nullptr);
    EXPECT_EQ(layer.mUpdateCount, 1);
}

}  // namespace
