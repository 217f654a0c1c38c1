/*
 * Checks the bottleneck group whose shortcut is the unchanged input, so input and output shapes
 * have to agree. Besides shapes, wiring, gradients and weight records, it covers two risks of the
 * identity sum: overwriting the producer's output, and inputs that cannot be added. Most tests use
 * a lone group, while the overwrite test places it behind another layer in a graph.
 */
#include "layers/composite/BTNK2GroupLayer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "layers/LayerGraph.h"
#include "layers/basic/ActiveLayer.h"
#include "layers/basic/BatchNormLayer.h"
#include "layers/basic/ConvLayer.h"
#include "layers/composite/InnerLayerId.h"
#include "support/CompositeRig.h"
#include "support/GradCheck.h"
#include "support/InnerParams.h"
#include "support/ScaleLayer.h"

namespace {

// A smooth activation keeps the finite differences clear of kinks.
constexpr int kTanh = static_cast<int>(ActiveType::Tanh);

std::vector<const VexFatherLayer*> members(const BTNK2GroupLayer& g) {
    return {g.mConv1, g.mNorm1, g.mAct1, g.mConv2, g.mNorm2, g.mAct2, g.mConv3, g.mNorm3, g.mAct3};
}

}  // namespace

TEST(BTNK2GroupLayerTest, ShapesKeepTheInputAndQuarterTheInnerChannels) {
    struct Case {
        int mKerNum, mSide, mInner;
    };
    // The inner width is an integer division: 6 / 4 gives 1, and the last convolution widens it
    // back to 6.
    const Case kCases[] = {{256, 28, 64}, {6, 5, 1}};
    for (const Case& t : kCases) {
        SCOPED_TRACE(t.mKerNum);
        auto owned = createComposite("BTNK2", {{"kerNum", t.mKerNum}});
        auto& g = *static_cast<BTNK2GroupLayer*>(owned.get());
        g.setInputShape(2, t.mKerNum, t.mSide, t.mSide);
        EXPECT_EQ(g.mOutC, t.mKerNum);
        EXPECT_EQ(g.mOutH, t.mSide);
        EXPECT_EQ(g.mOutW, t.mSide);
        EXPECT_EQ(g.mConv1->mOutC, t.mInner);
        EXPECT_EQ(g.mConv2->mOutC, t.mInner);
        EXPECT_EQ(g.mConv3->mInC, t.mInner);
        EXPECT_EQ(g.mConv3->mOutC, t.mKerNum);
    }
}

TEST(BTNK2GroupLayerTest, InnerLayersAndWiring) {
    resetInnerLayerIds();
    auto owned = createComposite("BTNK2", {{"kerNum", 8}}, 5);
    auto& g = *static_cast<BTNK2GroupLayer*>(owned.get());
    EXPECT_EQ(g.mLayerId, 5);
    EXPECT_EQ(g.mLayerType, 27);
    ASSERT_EQ(g.mGraph.size(), 9);
    const int kTypes[] = {1, 10, 8, 1, 10, 8, 1, 10, 8};
    std::vector<const VexFatherLayer*> inner = members(g);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(inner[i]->mLayerId, 1230000 + i);
        EXPECT_EQ(inner[i]->mLayerType, kTypes[i]);
    }
    // The shortcut is no inner link, so the last activation lists just the branch; the group adds
    // its own input separately.
    ASSERT_EQ(g.mAct3->mInLayerNum, 1);
    EXPECT_EQ(g.mAct3->mInLayers[0], g.mNorm3);
    EXPECT_EQ(g.mConv1->stride, 1);
    EXPECT_EQ(g.mConv2->kerSize, 3);
}

TEST(BTNK2GroupLayerTest, GradientsMatchFiniteDifferences) {
    CompositeRig rig("BTNK2", {{"kerNum", 4}, {"activeType", kTanh}}, 2, 4, 3, 3);
    EXPECT_EQ(checkCompositeGradients("BTNK2", rig.mLayer.get(), randomVector(rig.mInCount, 321u), 12), 0);
}

// The group's input arrives over a plain one-to-one link, so it is the producer's output memory; the identity
// sum must not be formed there.
TEST(BTNK2GroupLayerTest, TheProducersOutputIsNotChanged) {
    // Declared before the graph, so the rig is destroyed after the graph that uses its pools.
    LayerRig rig(1 << 20);
    LayerGraph graph;
    auto* producer = new ScaleLayer(1, {}, 1.0f);
    graph.add(producer);
    // release() gives up ownership, so the temporary pointer does not delete the group the graph
    // now refers to.
    graph.add(createComposite("BTNK2", {{"kerNum", 4}}).release());
    VexFatherLayer* group = graph.at(1);
    // The link has to exist before passShapes, which carries the producer's shape on to the group.
    graph.connect(producer, group);
    producer->setInputShape(2, 4, 3, 3);
    graph.passShapes();
    graph.setPools(rig.mMainPool, rig.mBackPool, rig.mApiPool);
    graph.initLayers();
    fillInnerParams(group, 322u);
    std::vector<float> x = randomVector(2 * 4 * 9, 323u);
    setLayerInput(producer, x);
    producer->forward();
    group->forward();
    // Read after the group has run: a sum formed in the shared block would have changed these
    // values. The scale of 1 makes x itself the expected output.
    EXPECT_EQ(layerOutput(producer), x);
    EXPECT_NE(layerOutput(group), x);
}

TEST(BTNK2GroupLayerTest, RejectsInputsTheIdentityCannotAdd) {
    struct Case {
        int mKerNum, mC;
        const char* mMessage;
    };
    // In the second case the channels match kerNum, so the complaint can only concern the inner
    // width, 3 / 4 = 0.
    const Case kCases[] = {
        {8, 6, "BTNK2 layer 2: the input has 6 channels but the identity shortcut needs kerNum 8"},
        {3, 3, "BTNK2 layer 2: kerNum 3 gives inner convolutions of kerNum / 4 = 0 channels"}};
    for (const Case& t : kCases) {
        // Created outside the death test, because construction succeeds and setInputShape is the
        // call that must end the run.
        auto owned = createComposite("BTNK2", {{"kerNum", t.mKerNum}});
        EXPECT_EXIT(
            {
                dup2(2, 1);
                owned->setInputShape(1, t.mC, 4, 4);
            },
            testing::ExitedWithCode(1), t.mMessage);
    }
}

TEST_F(CompositeWeightFileTest, BTNK2RecordsRoundTrip) {
    // q is the inner width k / 4. The counts come to 16, 8, 36, 8, 16 and 32, and the three
    // activations account for the skipped identifiers.
    const int k = 8, q = 2;
    expectRoundTrip("BTNK2", {{"kerNum", k}}, 2, k, 3, 3,
                    {{1230000, 1, k * q}, {1230001, 10, 4 * q}, {1230003, 1, q * q * 9}, {1230004, 10, 4 * q},
                     {1230006, 1, q * k}, {1230007, 10, 4 * k}});
}
