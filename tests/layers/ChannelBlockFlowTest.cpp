// Arrays in oneDNN's channel blocks flow between convolution, batch normalisation and activation without
// conversions and are converted at the border of every other layer; none of it may change a result.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/TrainingLoop.h"
#include "backend/ConvRoutines.h"
#include "config/Network.h"
#include "layers/VexFatherLayer.h"
#include "support/ConfigText.h"
#include "support/LayerRig.h"
#include "support/RunVorn.h"

namespace {

std::string cba(int id, int producer, int kerNum) {
    return chainLayerXml("CBA", id, producer,
                         "<conv>CONV</conv><kerSize>3</kerSize><kerNum>" + std::to_string(kerNum) +
                             "</kerNum><pad>1</pad><activeType>RELU</activeType>");
}

// Blocked outputs into a residual unit, a pooling layer, a fan-out to a convolution and a concatenation
// (whose joins take plain arrays), a fully connected layer and the head.
std::string flowLayers() {
    return inputLayerXml(1, 16, 8, 8) + "\n" + cba(2, 1, 16) + "\n" +
           chainLayerXml("RESU", 3, 2, "<activeType>RELU</activeType>") + "\n" +
           chainLayerXml("MAXPOOL", 4, 3, "<kerSize>2</kerSize>") + "\n" + cba(5, 4, 32) + "\n" +
           layerXml("MFL", 6, inputLayersXml({5, 4}) + "<DATA_FUSION>CAT</DATA_FUSION>") + "\n" +
           chainLayerXml("FC", 7, 6, "<outputNum>10</outputNum>") + "\n" +
           chainLayerXml("SFMVEC", 8, 7, "<LossType>SF</LossType>") + "\n";
}

struct TrainedRun {
    std::vector<float> mLosses;
    std::vector<std::vector<float>> mParams;
};

TrainedRun trainThreeSteps(bool plainLayouts) {
    convKeepPlainLayouts(plainLayouts);
    setenv("VORN_SEED", "4242", 1);
    ConfigFile file(ConfigText::hostRun().pools("0.002").layers(flowLayers()).text());
    testing::internal::CaptureStdout();
    Network* net = buildNetwork(file.path(), 0);
    testing::internal::GetCapturedStdout();
    net->mTask = NetType::kVectorClassify;
    const int batch = 2, inputs = 16 * 8 * 8;
    std::vector<float> samples(static_cast<size_t>(batch) * inputs);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>((i * 37) % 101) / 50.0f - 1.0f;
    const int labels[] = {3, 7};
    TrainedRun run;
    for (int step = 0; step < 3; ++step) run.mLosses.push_back(trainStep(net, samples.data(), labelTargets(labels, 2)));
    for (int i = 0; i < net->mGraph.size(); ++i)
        net->mGraph.at(i)->visitParams(
            [&](Tensor* values, Tensor*, GradientKind) { run.mParams.push_back(readBlock(values->mBlock)); });
    destroyNetwork(net);
    convKeepPlainLayouts(false);
    unsetenv("VORN_SEED");
    return run;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && memcmp(a.data(), b.data(), sizeof(float) * a.size()) == 0;
}

TEST(ChannelBlockFlowTest, TrainingInChannelBlocksEqualsPlainTrainingBitForBit) {
    TrainedRun plain = trainThreeSteps(true);
    TrainedRun blocked = trainThreeSteps(false);
    ASSERT_EQ(blocked.mLosses.size(), plain.mLosses.size());
    for (size_t i = 0; i < plain.mLosses.size(); ++i)
        EXPECT_TRUE(sameBits({blocked.mLosses[i]}, {plain.mLosses[i]}))
            << "step " << i << ": " << blocked.mLosses[i] << " vs " << plain.mLosses[i];
    ASSERT_EQ(blocked.mParams.size(), plain.mParams.size());
    ASSERT_GT(plain.mParams.size(), 10u);
    for (size_t i = 0; i < plain.mParams.size(); ++i) EXPECT_TRUE(sameBits(blocked.mParams[i], plain.mParams[i])) << i;
    EXPECT_NE(plain.mLosses[0], plain.mLosses[2]);  // the steps did train
}

}  // namespace
