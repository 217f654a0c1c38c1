// The weight-file reader: any bytes as the weight file of a small network whose layers (convolution, batch
// normalisation, bias, fully connected, and the groups made of them) all load their records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "config/Network.h"
#include "layers/VexFatherLayer.h"
#include "layers/WeightFile.h"

namespace {

const char kConf[] =
    "<?xml version=\"1.0\"?>\n"
    "<net batchNum=\"2\" weightFile=\"w.dat\" maxIterNum=\"1\" saveIterNum=\"1\" minStopError=\"0\" lrBase=\"0.1\" "
    "lrDecay=\"1\" lrStep=\"0\" apiMem=\"0.0001\" apiParaType=\"CPU\" mainParaMem=\"0.0001\" mainParaType=\"CPU\" "
    "backParaMem=\"0.0001\" backParaType=\"CPU\">\n"
    "<layer Type=\"INPT\"><ID>1</ID><channels>3</channels><height>4</height><width>4</width></layer>\n"
    "<layer Type=\"CONV\"><ID>2</ID><inputLayers><inputLayer>1</inputLayer></inputLayers><kerSize>3</kerSize>"
    "<kerNum>2</kerNum><pad>1</pad></layer>\n"
    "<layer Type=\"BN\"><ID>3</ID><inputLayers><inputLayer>2</inputLayer></inputLayers></layer>\n"
    "<layer Type=\"BIAS\"><ID>4</ID><inputLayers><inputLayer>3</inputLayer></inputLayers></layer>\n"
    "<layer Type=\"CBA\"><ID>5</ID><inputLayers><inputLayer>4</inputLayer></inputLayers><conv>CONV</conv>"
    "<kerSize>1</kerSize><kerNum>2</kerNum><pad>0</pad><activeType>RELU</activeType></layer>\n"
    "<layer Type=\"MAXPOOL\"><ID>6</ID><inputLayers><inputLayer>5</inputLayer></inputLayers><kerSize>2</kerSize>"
    "</layer>\n"
    "<layer Type=\"FBA\"><ID>7</ID><inputLayers><inputLayer>6</inputLayer></inputLayers><outputNum>3</outputNum>"
    "<activeType>RELU</activeType></layer>\n"
    "<layer Type=\"FC\"><ID>8</ID><inputLayers><inputLayer>7</inputLayer></inputLayers><outputNum>2</outputNum>"
    "</layer>\n"
    "<layer Type=\"SFMVEC\"><ID>9</ID><inputLayers><inputLayer>8</inputLayer></inputLayers><LossType>SF</LossType>"
    "</layer>\n"
    "</net>\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Network* network = fixedFuzzNetwork(kConf);
    writeFuzzFile("w.dat", data, size);
    setWeightFileName("w.dat");
    network->mGraph.loadWeights(1);  // every layer after the input layer, as a load at start-up
    return 0;
}
