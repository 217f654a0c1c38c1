// Every row of the layer contract table, built the way users build it (configuration text, reader, network
// assembly) and held to the same contract: one training step leaves no step block behind, the deltas of the
// input and of every parameter match finite differences, the weights survive a save and a load, and a
// changed shape re-initialises with its line. Keywords without a class stop with a message and exit code 1.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/Network.h"
#include "layers/VexFatherLayer.h"
#include "layers/WeightFile.h"
#include "layers/composite/InnerLayerId.h"
#include "memory/DataBlock.h"
#include "support/ConfigText.h"
#include "support/GradCheck.h"
#include "support/LayerContract.h"
#include "support/LayerRig.h"
#include "support/RunVorn.h"
#include "support/WeightFileFixture.h"

namespace {

// A network of one row, assembled from a temporary configuration file; the build's lines are swallowed.
struct ContractNetwork {
    explicit ContractNetwork(const LayerContract& row, bool changed = false) {
        ConfigFile file(contractConfig(row, changed));
        resetInnerLayerIds();  // inner layers of a group get the same IDs in every network of a test
        testing::internal::CaptureStdout();
        mNet = buildNetwork(file.path(), 0);
        testing::internal::GetCapturedStdout();
    }
    ~ContractNetwork() { destroyNetwork(mNet); }
    int layerCount() const { return networkLayerCount(mNet); }
    VexFatherLayer* layer(int i) const { return networkLayer(mNet, i); }
    VexFatherLayer* underTest() const { return layer(layerCount() - 1); }
    int inCount() const {
        const VexFatherLayer* in = layer(0);
        return in->mInN * in->mOutC * in->mOutH * in->mOutW;
    }
    int outCount() const {
        const VexFatherLayer* last = underTest();
        return last->mInN * last->mOutC * last->mOutH * last->mOutW;
    }

    // The forward half of a training step from the batch x; returns the last layer's output.
    std::vector<float> forward(const std::vector<float>& x) {
        writeBlock(layer(0)->mOutput[0].mBlock, x);
        std::vector<float> y;
        for (int i = 0; i < layerCount(); ++i) {
            layer(i)->forward();
            if (i == layerCount() - 1) y = layerOutput(layer(i));
            layer(i)->freeForwardBuf();
        }
        return y;
    }
    // The backward half from dy at the last layer; returns the delta that reaches the input layer.
    std::vector<float> backward(const std::vector<float>& dy) {
        setLayerOutDelta(underTest(), dy);
        std::vector<float> dx;
        for (int i = layerCount() - 1; i >= 0; --i) {
            if (i == 0) dx = readBlock(layer(0)->mOutDelta[0].mBlock);
            layer(i)->backward();
            layer(i)->freeBackwardBuf();
        }
        return dx;
    }
    // A whole step without update: the output for x, and no state left for the next probe.
    std::vector<float> probe(const std::vector<float>& x) {
        std::vector<float> y = forward(x);
        backward(std::vector<float>(y.size(), 0.f));
        return y;
    }

    Network* mNet = nullptr;
};

std::vector<ContractParam> paramsOf(const LayerContract& row, VexFatherLayer* layer) {
    return row.mParams != nullptr ? row.mParams(layer) : std::vector<ContractParam>{};
}

// Parameters of a row get values of their own, away from whatever initialisation gives.
void scrambleParams(const LayerContract& row, VexFatherLayer* layer, unsigned seed) {
    for (const ContractParam& p : paramsOf(row, layer))
        writeBlock(p.mValue->mBlock, randomVector(p.mValue->mBlock->mCount, seed++, -0.9f, 0.9f));
}

std::string rowName(const testing::TestParamInfo<LayerContract>& info) { return info.param.mKeyword; }

class LayerContractTest : public testing::TestWithParam<LayerContract> {};

TEST_P(LayerContractTest, BuildsFromConfigurationText) {
    const LayerContract& row = GetParam();
    ContractNetwork net(row);
    ASSERT_NE(net.mNet, nullptr);
    EXPECT_EQ(net.underTest()->mLayerType, row.mTypeCode);
    EXPECT_GT(net.outCount(), 0);
}

TEST_P(LayerContractTest, OneStepLeavesNoStepBlockAndMovesEveryParameter) {
    const LayerContract& row = GetParam();
    if (row.mHead) GTEST_SKIP() << "loss heads make their delta from targets: see their own tests";
    ContractNetwork net(row);
    scrambleParams(row, net.underTest(), 11u);
    std::vector<std::vector<float>> before;
    for (const ContractParam& p : paramsOf(row, net.underTest())) before.push_back(readBlock(p.mValue->mBlock));
    if (!row.mHasBackward) {  // the input layer alone: its forward hands the batch on and keeps nothing
        writeBlock(net.underTest()->mOutput[0].mBlock, randomVector(net.inCount(), 12u));
        net.underTest()->forward();
        net.underTest()->freeForwardBuf();
        expectStepTensorsEmpty({net.underTest()});
        return;
    }
    std::vector<float> y = net.forward(randomVector(net.inCount(), 12u));
    ASSERT_EQ(static_cast<int>(y.size()), net.outCount());
    net.backward(randomVector(net.outCount(), 13u));
    // The input layer keeps the last delta handed to it (nothing reads it), so it is left out, unless it is
    // the layer under test.
    for (int i = net.layerCount() > 1 ? 1 : 0; i < net.layerCount(); ++i) expectStepTensorsEmpty({net.layer(i)});
    for (int i = net.layerCount() - 1; i >= 0; --i) net.layer(i)->updateWeight();
    std::vector<ContractParam> params = paramsOf(row, net.underTest());
    for (size_t k = 0; k < params.size(); ++k) {
        SCOPED_TRACE(params[k].mName);
        EXPECT_NE(readBlock(params[k].mValue->mBlock), before[k]);
        EXPECT_EQ(params[k].mGrad->mBlock->mData, nullptr) << "the update empties the gradient";
    }
}

TEST_P(LayerContractTest, DeltasMatchFiniteDifferences) {
    const LayerContract& row = GetParam();
    if (row.mHead) GTEST_SKIP() << "loss heads make their delta from targets: see their own tests";
    if (!row.mHasBackward) GTEST_SKIP() << "nothing comes before the input layer";
    ContractNetwork net(row);
    scrambleParams(row, net.underTest(), 21u);
    const std::vector<float> x0 = randomVector(net.inCount(), 22u);
    std::vector<float> x = x0;
    EXPECT_EQ(checkGradient(
                  "input delta", x, net.outCount(), row.mGrad,
                  [&](const std::vector<float>& in, std::vector<float>& y) { y = net.probe(in); },
                  [&](const std::vector<float>& dy, std::vector<float>& dx) {
                      net.forward(x0);
                      dx = net.backward(dy);
                  }),
              0);
    for (const ContractParam& p : paramsOf(row, net.underTest())) {
        GradCheck cfg = row.mGrad;
        cfg.mParamScale = p.mScale;
        std::vector<float> values = readBlock(p.mValue->mBlock);
        const std::vector<float> values0 = values;
        EXPECT_EQ(checkGradient(
                      p.mName, values, net.outCount(), cfg,
                      [&](const std::vector<float>& v, std::vector<float>& y) {
                          writeBlock(p.mValue->mBlock, v);
                          y = net.probe(x0);
                      },
                      [&](const std::vector<float>& dy, std::vector<float>& g) {
                          writeBlock(p.mValue->mBlock, values0);
                          releaseBlock(p.mGrad->mBlock);  // backwards add onto the gradient they find
                          net.forward(x0);
                          net.backward(dy);
                          g = readBlock(p.mGrad->mBlock);
                          releaseBlock(p.mGrad->mBlock);
                      }),
                  0);
    }
}

class LayerContractWeightFileTest : public WeightFileFixture, public testing::WithParamInterface<LayerContract> {};

// A network of the same configuration loads the saved values without a line; the changed shape prints its
// re-initialisation lines (a layer without parameters prints nothing).
TEST_P(LayerContractWeightFileTest, SavedWeightsLoadBackAndAChangedShapeReInitialises) {
    const LayerContract& row = GetParam();
    if (row.mHead || row.mParams == nullptr) {
        ContractNetwork net(row);
        setWeightFileName(mName.c_str());
        EXPECT_EQ(loadLayerWeights(net.underTest()), "");
        return;
    }
    ContractNetwork saved(row);
    scrambleParams(row, saved.underTest(), 31u);
    setWeightFileName(mName.c_str());
    ASSERT_NO_FATAL_FAILURE(saveLayerWeights(saved.underTest()));

    ContractNetwork loaded(row);
    setWeightFileName(mName.c_str());
    EXPECT_EQ(loadLayerWeights(loaded.underTest()), "");
    std::vector<ContractParam> want = paramsOf(row, saved.underTest());
    std::vector<ContractParam> got = paramsOf(row, loaded.underTest());
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(got[k].mName);
        EXPECT_EQ(readBlock(got[k].mValue->mBlock), readBlock(want[k].mValue->mBlock));
    }

    ContractNetwork changed(row, true);
    setWeightFileName(mName.c_str());
    EXPECT_EQ(loadLayerWeights(changed.underTest()), row.mReInitLines);
}

INSTANTIATE_TEST_SUITE_P(Rows, LayerContractTest, testing::ValuesIn(layerContracts()), rowName);
INSTANTIATE_TEST_SUITE_P(Rows, LayerContractWeightFileTest, testing::ValuesIn(layerContracts()), rowName);

TEST(LayerContractTableTest, EveryKeywordHasARowOrIsRefused) {
    EXPECT_EQ(layerContracts().size() + unsupportedKeywords().size(), 29u);
}

// Through the real program: the pool lines, then the refusal naming keyword and position, exit code 1.
TEST(LayerContractTableTest, KeywordsWithoutAClassAreRefusedWithExitCodeOne) {
    for (const UnsupportedKeyword& k : unsupportedKeywords()) {
        SCOPED_TRACE(k.mKeyword);
        ConfigFile file(ConfigText::hostRun()
                            .layers(inputLayerXml(1, 2, 4, 4) + chainLayerXml(k.mKeyword, 2, 1, k.mBody))
                            .text());
        RunResult run = runVorn({"0", "5", "conf.xml"}, file.mDir.mPath);
        EXPECT_EQ(run.mExitCode, 1);
        EXPECT_EQ(run.mStdout, std::string("API mem is cpu\r\nMain para mem is cpu\r\nBack para mem is cpu\r\n") +
                                   "Layer type " + k.mKeyword + " (layer 1) is not supported by this build\n");
    }
}

}  // namespace
