// The run-state reader: any bytes as the state file a continued run starts from, for a small network with
// update counts, momenta and batch normalisation's moving statistics, 4 samples in batches of 2. Whatever
// the bytes, the reader either restores the state or stops with a message, before anything out of range is
// touched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "app/RunState.h"
#include "config/Network.h"
#include "layers/WeightFile.h"

namespace {

const char kConf[] =
    "<?xml version=\"1.0\"?>\n"
    "<net batchNum=\"2\" weightFile=\"w.dat\" maxIterNum=\"3\" saveIterNum=\"3\" minStopError=\"0\" lrBase=\"0.1\" "
    "lrDecay=\"0.9\" lrStep=\"1\" apiMem=\"0.0001\" apiParaType=\"CPU\" mainParaMem=\"0.0001\" mainParaType=\"CPU\" "
    "backParaMem=\"0.0001\" backParaType=\"CPU\">\n"
    "<layer Type=\"INPT\"><ID>1</ID><channels>4</channels><height>1</height><width>1</width></layer>\n"
    "<layer Type=\"FBA\"><ID>2</ID><inputLayers><inputLayer>1</inputLayer></inputLayers><outputNum>5</outputNum>"
    "<activeType>RELU</activeType></layer>\n"
    "<layer Type=\"BN\"><ID>3</ID><inputLayers><inputLayer>2</inputLayer></inputLayers></layer>\n"
    "<layer Type=\"FC\"><ID>4</ID><inputLayers><inputLayer>3</inputLayer></inputLayers><outputNum>3</outputNum>"
    "</layer>\n"
    "<layer Type=\"SFMVEC\"><ID>5</ID><inputLayers><inputLayer>4</inputLayer></inputLayers><LossType>SF</LossType>"
    "</layer>\n"
    "</net>\n";

constexpr int kSamples = 4;
constexpr int kBatch = 2;

// The weight files the seed states name (the saves of iterations 3 and 5), written from the fresh network.
void saveWeightsAt(Network* network, int iteration) {
    beginWeightSave(iteration);
    network->mGraph.saveWeights(iteration);
    if (!commitWeightSave(iteration)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Network* network = nullptr;
    if (network == nullptr) {
        network = fixedFuzzNetwork(kConf);
        saveWeightsAt(network, 3);
        saveWeightsAt(network, 5);
    }
    writeFuzzFile("s.state", data, size);
    runUntilFatal([] { resumeRunState("s.state", network, kSamples, kBatch); });
    return 0;
}
