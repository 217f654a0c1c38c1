/*
 * Checks a recurrent layer whose update, reset and candidate gates are each a stack of fully
 * connected groups. The layer takes no separate sequence length: it divides the values of one
 * sample by inDim to get the steps, and outputs only the last hidden state. The tests cover the
 * derived shapes, the sizes that stop the program, gradients through time, the release of per-step
 * tensors, the weight file layout and agreement with stored PyTorch results. Parameters are
 * gathered through innerParams, whose order also decides how the stored gradients are read.
 */
#include "layers/composite/GRULayer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "layers/basic/ActiveLayer.h"
#include "layers/basic/BiasLayer.h"
#include "layers/basic/FCLayer.h"
#include "layers/composite/FBAGroupLayer.h"
#include "layers/composite/GRUGateLayer.h"
#include "layers/composite/InnerLayerId.h"
#include "support/CompositeRig.h"
#include "support/FixtureArrays.h"
#include "support/GradCheck.h"
#include "support/InnerParams.h"

namespace {

std::map<std::string, int> gruValues(int hiddenLayNum, int hiddenDim, int inDim) {
    return {{"hiddenLayNum", hiddenLayNum}, {"hiddenDim", hiddenDim}, {"inDim", inDim}};
}

}  // namespace

TEST(GRULayerTest, ReadsTheInputAsStepsAndOutputsTheLastState) {
    auto owned = createComposite("GRU", gruValues(2, 5, 3), 6);
    auto& gru = *static_cast<GRULayer*>(owned.get());
    EXPECT_EQ(gru.mLayerType, 20);
    // Each sample holds 2 * 3 * 2 = 12 values, and with inDim 3 that makes 4 steps. Channels,
    // height and width matter only through their product.
    gru.setInputShape(4, 2, 3, 2);
    EXPECT_EQ(gru.mSteps, 4);
    EXPECT_EQ(gru.mOutC, 5);
    EXPECT_EQ(gru.mOutH, 1);
    EXPECT_EQ(gru.mOutW, 1);
    const GRUGateLayer* gates[] = {gru.mUpdateGate, gru.mResetGate, gru.mCandidate};
    // Within a gate only the last group's activation differs: sigmoid for update and reset, tanh
    // for the candidate. Earlier groups use tanh in all three.
    const ActiveType kLast[] = {ActiveType::Sigmoid, ActiveType::Sigmoid, ActiveType::Tanh};
    for (int g = 0; g < 3; ++g) {
        ASSERT_EQ(gates[g]->mGroups.size(), 2u);
        // The first group sees the step's input joined with the previous hidden state, 3 + 5 = 8
        // values; the next one sees only the 5 outputs of the first.
        EXPECT_EQ(gates[g]->mGroups[0]->mFC->inputNum, 3 + 5);
        EXPECT_EQ(gates[g]->mGroups[0]->mAct->mActiveType, ActiveType::Tanh);
        EXPECT_EQ(gates[g]->mGroups[1]->mFC->inputNum, 5);
        EXPECT_EQ(gates[g]->mGroups[1]->mAct->mActiveType, kLast[g]);
        EXPECT_EQ(gates[g]->mGroups[1]->mFC->mMaxSeq, 4);
    }
}

TEST(GRULayerTest, RejectsSizesThatGiveNoSequence) {
    struct Case {
        int mLayNum, mHiddenDim, mInDim, mC;
        const char* mMessage;
    };
    // In the first case 8 values leave a remainder of 2 after two steps of 3. The others each set
    // one size to 0, and the message names all three sizes so that the bad one can be seen.
    const Case kCases[] = {
        {1, 4, 3, 8, "GRU layer 2: an input of 8 values per sample is not a whole number of steps of inDim 3"},
        {0, 4, 2, 8, "GRU layer 2: hiddenDim 4, inDim 2 and hiddenLayNum 0 must each be at least 1"},
        {1, 0, 2, 8, "GRU layer 2: hiddenDim 0, inDim 2 and hiddenLayNum 1 must each be at least 1"},
        {1, 4, 0, 8, "GRU layer 2: hiddenDim 4, inDim 0 and hiddenLayNum 1 must each be at least 1"}};
    for (const Case& t : kCases) {
        auto owned = createComposite("GRU", gruValues(t.mLayNum, t.mHiddenDim, t.mInDim));
        // EXPECT_EXIT compares the pattern with the child's stderr only, so dup2 sends stdout
        // there too. The statement runs in a child process, which leaves the test's own stdout
        // alone. Construction stays outside because the sizes are rejected when the shape is set.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                owned->setInputShape(2, t.mC, 1, 1);
            },
            testing::ExitedWithCode(1), t.mMessage);
    }
}

// Through four steps: the input delta and every gate's weights and biases.
TEST(GRULayerTest, GradientsMatchThroughTime) {
    struct Case {
        int mLayNum, mHiddenDim, mInDim, mC;
    };
    // The first case gives 8 / 2 = 4 steps with one group per gate; the second gives 6 / 3 = 2
    // steps with two groups per gate.
    const Case kCases[] = {{1, 3, 2, 8}, {2, 3, 3, 6}};
    for (const Case& t : kCases) {
        SCOPED_TRACE(t.mLayNum);
        CompositeRig rig("GRU", gruValues(t.mLayNum, t.mHiddenDim, t.mInDim), 2, t.mC, 1, 1);
        EXPECT_EQ(checkCompositeGradients("GRU", rig.mLayer.get(), randomVector(rig.mInCount, 351u), 40), 0);
    }
}

TEST(GRULayerTest, StepLeavesEmptyBlocksAndUpdatesEveryGate) {
    CompositeRig rig("GRU", gruValues(2, 3, 2), 2, 6, 1, 1);
    auto& gru = rig.as<GRULayer>();
    std::vector<ParamRef> params = innerParams(&gru);
    // Three gates, two groups per gate, and a weight and a bias per group: 3 * 2 * 2 = 12.
    ASSERT_EQ(params.size(), 12u);
    std::vector<std::vector<float>> before;
    // Copies are taken before the step, because updateWeight changes the same blocks.
    for (const ParamRef& p : params) before.push_back(readBlock(p.mValue->mBlock));
    runLayerForward(&gru, randomVector(rig.mInCount, 352u));
    runLayerBackward(&gru, randomVector(rig.mOutCount, 353u));
    expectStepTensorsEmpty({&gru});
    const GRUGateLayer* gates[] = {gru.mUpdateGate, gru.mResetGate, gru.mCandidate};
    for (const GRUGateLayer* gate : gates)
        for (const FBAGroupLayer* group : gate->mGroups)
            for (int t = 0; t < gru.mSteps; ++t) {
                SCOPED_TRACE(t);
                const VexFatherLayer* inner[] = {group, group->mFC, group->mAct};
                for (const VexFatherLayer* layer : inner) {
                    // Inner layers keep one tensor per time step, so each of the 3 steps is looked
                    // at; checking step 0 alone would miss blocks still held by later ones.
                    EXPECT_EQ(layer->mInput[t].mBlock->mData, nullptr);
                    EXPECT_EQ(layer->mOutput[t].mBlock->mData, nullptr);
                    EXPECT_EQ(layer->mInDelta[t].mBlock->mData, nullptr);
                }
            }
    gru.updateWeight();
    // Whole vectors are compared, so one changed value is enough for a parameter to pass; one that
    // received no gradient at all would show up here.
    for (size_t i = 0; i < params.size(); ++i) EXPECT_NE(readBlock(params[i].mValue->mBlock), before[i]) << i;
}

// Group by group from the last to the first, the three gates' groups of one depth together: per group a
// fully connected record and a bias record. Gates are created update, reset, candidate, four identifiers per
// group.
TEST_F(CompositeWeightFileTest, GRURecordsRoundTrip) {
    const int h = 3, in = 2, first = 1230000;
    std::vector<RecordHeader> headers;
    for (int l = 1; l >= 0; --l)
        for (int g = 0; g < 3; ++g) {
            // A group uses four identifiers: its own, then fully connected, bias and activation.
            // For g = 1 and l = 1 the group is 1230000 + 3 * 4 = 1230012, with its records under
            // 1230013 and 1230014.
            int group = first + (g * 2 + l) * 4;
            // Depth 0 also reads the step's input, so it has 3 * (2 + 3) = 15 weights, against 3 *
            // 3 = 9 at depth 1.
            headers.push_back({group + 1, 12, h * (l == 0 ? in + h : h)});
            headers.push_back({group + 2, 3, h});
        }
    expectRoundTrip("GRU", gruValues(2, h, in), 2, 6, 1, 1, headers);
}

// Output, input delta and every weight and bias gradient against PyTorch, stored by make_gru_fixture.py: the
// cell built from nn.Linear modules, and torch.nn.GRU itself with its weights placed as the layer keeps them.
TEST(GRULayerTest, MatchesTorchFixture) {
    std::ifstream in(std::string(VORN_FIXTURE_DIR) + "/composite/torch_gru.txt");
    ASSERT_TRUE(in.good());
    std::string word, kind;
    int cases = 0;
    // The loop ends quietly when no word is left, so the count of cases after it is what catches
    // an empty or shortened file.
    while (in >> word) {
        ASSERT_EQ(word, "case");
        int n, steps, inDim, hiddenDim, layNum, paramNum;
        in >> kind >> n >> steps >> inDim >> hiddenDim >> layNum >> paramNum;
        SCOPED_TRACE(kind + " case " + std::to_string(cases));
        CompositeRig rig("GRU", gruValues(layNum, hiddenDim, inDim), n, steps * inDim, 1, 1);
        std::vector<ParamRef> params = innerParams(rig.mLayer.get());
        // The count must agree before reading on: the gradients below are read one array per
        // parameter, in the order of params, and a mismatch would shift each later array.
        ASSERT_EQ(static_cast<int>(params.size()), paramNum);
        ReferenceCase ref = readReferenceCase(in, params);
        expectNearFixture(runLayerForward(rig.mLayer.get(), ref.mX), ref.mY, 1e-5f, "output");
        expectNearFixture(runLayerBackward(rig.mLayer.get(), ref.mR), ref.mDx, 1e-5f, "input delta");
        for (const ParamRef& p : params)
            expectNearFixture(readBlock(p.mGrad->mBlock), readFixtureArray(in, "g"), 1e-5f, p.mName);
        ASSERT_TRUE(in.good());
        ++cases;
    }
    EXPECT_EQ(cases, 3);
}
