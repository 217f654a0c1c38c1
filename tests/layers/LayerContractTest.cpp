// Every row of the layer contract table, built the way users build it (configuration text, reader, network
// assembly) and held to the same contract: one training step leaves no step block behind, the deltas of the
// input and of every parameter match finite differences, the weights survive a save and a load, and a
// changed shape re-initialises with its line, and one step gives the host's results (tests/fixtures/
// contract-reference), which a build on another backend must reproduce. Keywords without a class stop with a
// message and exit code 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "config/Network.h"
#include "layers/VexFatherLayer.h"
#include "layers/WeightFile.h"
#include "layers/composite/InnerLayerId.h"
#include "memory/DataBlock.h"
#include "support/ConfigText.h"
#include "support/ContractReference.h"
#include "support/FixedSeed.h"
#include "support/GoldenRun.h"
#include "support/GradCheck.h"
#include "support/LayerContract.h"
#include "support/LayerRig.h"
#include "support/RunVorn.h"
#include "support/WeightFileFixture.h"

namespace {

// A network of one row, assembled from a temporary configuration file; the build's lines are swallowed.
struct ContractNetwork {
    explicit ContractNetwork(const LayerContract& row, bool changed = false, const std::string& poolType = "CPU")
        : mRow(row) {
        ConfigFile file(contractConfig(row, changed, poolType));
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

    // The forward half of a training step from the batch x (a head takes its targets first); returns the
    // last layer's output.
    std::vector<float> forward(const std::vector<float>& x) {
        writeBlock(layer(0)->mOutput[0].mBlock, x);
        if (isHead(mRow)) {
            // A detection head keeps pointers into its records until its forward pass: they live here.
            mTargets = ContractTargets{};
            mRow.mHead.mMakeTargets(underTest(), &mTargets);
            giveHeadTargets(underTest(), mTargets);
        }
        std::vector<float> y;
        for (int i = 0; i < layerCount(); ++i) {
            layer(i)->forward();
            if (i == layerCount() - 1) y = layerOutput(layer(i));
            layer(i)->freeForwardBuf();
        }
        return y;
    }
    // The backward half from dy at the last layer (a head starts from its targets instead); returns the delta
    // that reaches the input layer.
    std::vector<float> backward(const std::vector<float>& dy) {
        if (!isHead(mRow)) setLayerOutDelta(underTest(), dy);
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

    const LayerContract& mRow;
    ContractTargets mTargets;
    Network* mNet = nullptr;
};

std::vector<ContractParam> paramsOf(const LayerContract& row, VexFatherLayer* layer) {
    return row.mParams != nullptr ? row.mParams(layer) : std::vector<ContractParam>{};
}

// Parameters of a row get values of their own, away from whatever initialisation gives: magnitudes from the
// row's mMinScramble to 0.9, either sign.
void scrambleParams(const LayerContract& row, VexFatherLayer* layer, unsigned seed) {
    const float floor = row.mMinScramble;
    for (const ContractParam& p : paramsOf(row, layer)) {
        std::vector<float> values = randomVector(p.mValue->mBlock->mCount, seed++, -0.9f, 0.9f);
        for (float& v : values) v = v < 0.f ? v * (0.9f - floor) / 0.9f - floor : v * (0.9f - floor) / 0.9f + floor;
        writeBlock(p.mValue->mBlock, values);
    }
}

// Each row runs on host pools ("CPU") and on device-type pools ("GPU").
using ContractCase = std::tuple<LayerContract, const char*>;

std::string caseName(const testing::TestParamInfo<ContractCase>& info) {
    return contractName(std::get<0>(info.param)) + "_" + std::get<1>(info.param);
}

std::string rowName(const testing::TestParamInfo<LayerContract>& info) { return contractName(info.param); }

class LayerContractTest : public testing::TestWithParam<ContractCase> {
protected:
    const LayerContract& row() const { return std::get<0>(GetParam()); }
    const char* poolType() const { return std::get<1>(GetParam()); }
};

// The rows whose layer has a backward pass (all but the input layer).
class LayerContractGradientTest : public LayerContractTest {};

std::vector<LayerContract> rowsWithBackward() {
    std::vector<LayerContract> rows;
    for (const LayerContract& row : layerContracts())
        if (row.mHasBackward) rows.push_back(row);
    return rows;
}

TEST_P(LayerContractTest, BuildsFromConfigurationText) {
    const LayerContract& row = this->row();
    ContractNetwork net(row, false, poolType());
    ASSERT_NE(net.mNet, nullptr);
    EXPECT_EQ(net.underTest()->mLayerType, row.mTypeCode);
    EXPECT_GT(net.outCount(), 0);
}

TEST_P(LayerContractTest, OneStepLeavesNoStepBlockAndMovesEveryParameter) {
    const LayerContract& row = this->row();
    ContractNetwork net(row, false, poolType());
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
    if (row.mInnerLayers != nullptr)
        for (const VexFatherLayer* inner : row.mInnerLayers(net.underTest())) expectStepTensorsEmpty({inner});
    for (int i = net.layerCount() - 1; i >= 0; --i) net.layer(i)->updateWeight();
    std::vector<ContractParam> params = paramsOf(row, net.underTest());
    for (size_t k = 0; k < params.size(); ++k) {
        SCOPED_TRACE(params[k].mName);
        EXPECT_NE(readBlock(params[k].mValue->mBlock), before[k]);
        EXPECT_EQ(params[k].mGrad->mBlock->mData, nullptr) << "the update empties the gradient";
    }
}

// What several training processes sum and scale: visitParams shows exactly the row's parameters with their
// gradients, each batch mean (scale 1 / n) as such and each batch sum (scale 1) as such.
TEST_P(LayerContractTest, VisitParamsShowsTheLearnedArraysWithHowTheirGradientsGrow) {
    const LayerContract& row = this->row();
    ContractNetwork net(row, false, poolType());
    VexFatherLayer* layer = net.underTest();
    struct Seen {
        Tensor* mValue;
        Tensor* mGrad;
        GradientKind mKind;
    };
    std::vector<Seen> learned;
    layer->visitParams([&](Tensor* values, Tensor* gradient, GradientKind kind) {
        ASSERT_NE(values, nullptr);
        if (kind == GradientKind::kNone) {
            EXPECT_EQ(gradient, nullptr);
            return;
        }
        learned.push_back({values, gradient, kind});
    });
    std::vector<ContractParam> params = paramsOf(row, layer);
    ASSERT_EQ(learned.size(), params.size());
    for (const ContractParam& p : params) {
        SCOPED_TRACE(p.mName);
        auto seen =
            std::find_if(learned.begin(), learned.end(), [&p](const Seen& s) { return s.mValue == p.mValue; });
        ASSERT_NE(seen, learned.end());
        EXPECT_EQ(seen->mGrad, p.mGrad);
        EXPECT_EQ(seen->mKind, p.mScale == 1.0f ? GradientKind::kBatchSum : GradientKind::kBatchMean);
        if (p.mScale != 1.0f) {
            EXPECT_FLOAT_EQ(p.mScale, 1.0f / static_cast<float>(layer->mInN));
        }
    }
}

TEST_P(LayerContractGradientTest, DeltasMatchFiniteDifferences) {
    const LayerContract& row = this->row();
    if (row.mDeltaCheckedElsewhere != nullptr) GTEST_SKIP() << row.mDeltaCheckedElsewhere;
    ContractNetwork net(row, false, poolType());
    scrambleParams(row, net.underTest(), 21u);
    const std::vector<float> x0 = randomVector(net.inCount(), 22u);
    std::vector<float> x = x0;
    if (isHead(row)) {
        // The objective is the head's loss; its delta does not depend on dY.
        GradCheck cfg = row.mGrad;
        cfg.mParamScale = row.mHead.mScale;
        std::vector<float> delta;
        EXPECT_EQ(checkGradient(
                      "head input delta", x, 1, cfg,
                      [&](const std::vector<float>& in, std::vector<float>& loss) {
                          std::vector<float> y = net.forward(in);
                          delta = net.backward(std::vector<float>(y.size(), 0.f));
                          loss[0] = headBatchLoss(net.underTest());
                      },
                      [&](const std::vector<float>& dy, std::vector<float>& dx) {
                          dx = delta;
                          for (float& v : dx) v *= dy[0];
                      }),
                  0);
        return;
    }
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

// The saved records hold every parameter's values, in order, under the row's identifiers and types.
void expectParamsInRecords(const LayerContract& row, const std::vector<ContractParam>& params,
                           const std::vector<WeightFileRecord>& records) {
    ASSERT_EQ(records.size(), row.mRecords.size());
    std::vector<float> saved;
    for (size_t k = 0; k < records.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "record " << k);
        EXPECT_EQ(records[k].mId, row.mRecords[k].first);
        EXPECT_EQ(records[k].mType, row.mRecords[k].second);
        saved.insert(saved.end(), records[k].mValues.begin(), records[k].mValues.end());
    }
    auto from = saved.begin();
    for (const ContractParam& p : params) {
        std::vector<float> values = readBlock(p.mValue->mBlock);
        auto at = std::search(from, saved.end(), values.begin(), values.end());
        EXPECT_NE(at, saved.end()) << p.mName << " is not in the file after the parameters before it";
        if (at != saved.end()) from = at + static_cast<long>(values.size());
    }
}

// A network of the same configuration loads the saved values without a line; the changed shape prints its
// re-initialisation lines and draws fresh values. A layer without parameters saves no file and prints nothing.
TEST_P(LayerContractWeightFileTest, SavedWeightsLoadBackAndAChangedShapeReInitialises) {
    const LayerContract& row = GetParam();
    if (row.mParams == nullptr) {
        ContractNetwork net(row);
        setWeightFileName(mName.c_str());
        ASSERT_TRUE(beginWeightSave(1));
        net.underTest()->saveWeight(1);
        commitWeightSave(1);
        EXPECT_FALSE(fileExists(mName + "_1"));
        EXPECT_EQ(loadLayerWeights(net.underTest()), "");
        return;
    }
    ContractNetwork saved(row);
    scrambleParams(row, saved.underTest(), 31u);
    setWeightFileName(mName.c_str());
    ASSERT_NO_FATAL_FAILURE(saveLayerWeights(saved.underTest()));
    std::vector<ContractParam> want = paramsOf(row, saved.underTest());
    expectParamsInRecords(row, want, readWeightRecords(mName));

    ContractNetwork loaded(row);
    setWeightFileName(mName.c_str());
    EXPECT_EQ(loadLayerWeights(loaded.underTest()), "");
    std::vector<ContractParam> got = paramsOf(row, loaded.underTest());
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(got[k].mName);
        EXPECT_EQ(readBlock(got[k].mValue->mBlock), readBlock(want[k].mValue->mBlock));
    }

    ContractNetwork changed(row, true);
    setWeightFileName(mName.c_str());
    for (const ContractParam& p : paramsOf(row, changed.underTest()))
        writeBlock(p.mValue->mBlock, std::vector<float>(p.mValue->mBlock->mCount, 9.f));
    EXPECT_EQ(loadLayerWeights(changed.underTest()), row.mReInitLines);
    for (const ContractParam& p : paramsOf(row, changed.underTest()))
        EXPECT_NE(readBlock(p.mValue->mBlock), std::vector<float>(p.mValue->mBlock->mCount, 9.f)) << p.mName;
}

// The output, the input delta and every parameter gradient of one step on device-type pools, against the
// host's results (written by the host build) within 1e-3 of their typical magnitude: the GPU build sums its
// products and convolutions in other orders.
class LayerContractReferenceTest : public testing::TestWithParam<LayerContract> {};

TEST_P(LayerContractReferenceTest, OneStepGivesTheHostResults) {
    const LayerContract& row = GetParam();
    FixedSeed seed("7");  // every layer a row builds draws the same initial values in every run
    ContractNetwork net(row, false, "GPU");
    scrambleParams(row, net.underTest(), 11u);
    std::vector<ArraySummary> got;
    got.push_back(summariseArray("y", net.forward(randomVector(net.inCount(), 12u))));
    got.push_back(summariseArray("dx", net.backward(randomVector(net.outCount(), 13u))));
    std::vector<ContractParam> params = paramsOf(row, net.underTest());
    for (size_t k = 0; k < params.size(); ++k) {
        // Groups name the parameters of their inner layers alike: the position tells them apart.
        std::string name = std::to_string(k) + "_" + params[k].mName + "_grad";
        std::replace(name.begin(), name.end(), ' ', '_');
        got.push_back(summariseArray(name, readBlock(params[k].mGrad->mBlock)));
    }
    const std::string path = std::string(VORN_FIXTURE_DIR) + "/contract-reference/" + contractName(row) + ".txt";
    if (writingContractReference()) {
        writeContractReference(path, got);
        return;
    }
    std::vector<ArraySummary> want = readContractReference(path);
    ASSERT_FALSE(want.empty()) << path << " is missing: VORN_WRITE_CONTRACT_REFERENCE=1 writes it on the host build";
    expectMatchesContractReference(got, want, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Rows, LayerContractReferenceTest, testing::ValuesIn(rowsWithBackward()), rowName);
INSTANTIATE_TEST_SUITE_P(Rows, LayerContractTest,
                         testing::Combine(testing::ValuesIn(layerContracts()), testing::Values("CPU", "GPU")),
                         caseName);
INSTANTIATE_TEST_SUITE_P(Rows, LayerContractGradientTest,
                         testing::Combine(testing::ValuesIn(rowsWithBackward()), testing::Values("CPU", "GPU")),
                         caseName);
INSTANTIATE_TEST_SUITE_P(Rows, LayerContractWeightFileTest, testing::ValuesIn(layerContracts()), rowName);

TEST(LayerContractTableTest, EveryKeywordHasARowOrIsRefused) {
    std::vector<std::string> keywords;
    for (const LayerContract& row : layerContracts())
        if (*row.mVariant == '\0') keywords.push_back(row.mKeyword);
    for (const UnsupportedKeyword& k : unsupportedKeywords()) keywords.push_back(k.mKeyword);
    std::sort(keywords.begin(), keywords.end());
    EXPECT_EQ(std::adjacent_find(keywords.begin(), keywords.end()), keywords.end()) << "a keyword has two rows";
    EXPECT_EQ(keywords.size(), 29u);  // every type code of the keyword table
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
