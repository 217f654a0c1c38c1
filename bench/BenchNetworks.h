#pragma once
// The whole networks the benchmarks train, built from configuration text through the reader and the
// assembly as the trainer builds its own, and a batch of random samples for the two convolutional ones:
//
//   mlp:   INPT 64 -> "FBA" 128 RELU -> "FC" 10 -> "SFMVEC"
//   small: INPT 3x32x32 -> 3 x ["CBA" 3x3 pad 1 RELU, "MAXPOOL" 2] with 16, 32, 64 channels -> "FC" 10 -> "SFMVEC"
//   deep:  INPT 3x64x64 -> 4 x ["CBA" 3x3 stride 2 pad 1, "CBA" 3x3 pad 1] with 32, 64, 128, 256 channels
//          -> "AVEPOOL" 4 -> "FC" 10 -> "SFMVEC"
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/Network.h"

namespace {

constexpr int kBatch = 32;
constexpr int kClasses = 10;

using Clock = std::chrono::steady_clock;

// The value of a "--key=value" command-line argument when arg starts with key ("--net="), else null.
inline const char* optionValue(const std::string& arg, const char* key) {
    return arg.compare(0, strlen(key), key) == 0 ? arg.c_str() + strlen(key) : nullptr;
}
inline double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// ---- configuration text --------------------------------------------------------------------------------

inline std::string layerXml(const char* type, int id, const std::string& body) {
    std::string producer = id > 1 ? "<inputLayers><inputLayer>" + std::to_string(id - 1) + "</inputLayer></inputLayers>" : "";
    return "  <layer Type=\"" + std::string(type) + "\"><ID>" + std::to_string(id) + "</ID>" + producer + body +
           "</layer>\n";
}

inline std::string cbaXml(int id, int channels, int stride) {
    return layerXml("CBA", id,
                    "<conv>CONV</conv><kerSize>3</kerSize><kerNum>" + std::to_string(channels) +
                        "</kerNum><pad>1</pad><stride>" + std::to_string(stride) +
                        "</stride><activeType>RELU</activeType>");
}

// The root element with its training keys, the input layer, the hidden layers, "FC" 10 and "SFMVEC".
inline std::string configXml(const std::string& inputBody, const std::string& hidden, int lastId) {
    return "<?xml version=\"1.0\"?>\n<trainerConfig batchNum=\"" + std::to_string(kBatch) +
           "\" weightFile=\"netbench.dat\" maxIterNum=\"1000000\" saveIterNum=\"1000000\" minStopError=\"0\""
           " lrBase=\"0.01\" lrDecay=\"1\" lrStep=\"0\" apiMem=\"0.1\" apiParaType=\"CPU\" mainParaMem=\"0.1\""
           " mainParaType=\"CPU\" backParaMem=\"0.1\" backParaType=\"CPU\">\n" +
           layerXml("INPT", 1, inputBody) + hidden + layerXml("FC", lastId - 1, "<outputNum>10</outputNum>") +
           layerXml("SFMVEC", lastId, "<LossType>SF</LossType>") + "</trainerConfig>\n";
}

inline std::string networkXml(int side, const std::string& hidden, int lastId) {
    return configXml("<channels>3</channels><height>" + std::to_string(side) + "</height><width>" +
                         std::to_string(side) + "</width>",
                     hidden, lastId);
}

inline std::string mlpXml() {
    return configXml("<channels>64</channels><height>1</height><width>1</width>",
                     layerXml("FBA", 2, "<outputNum>128</outputNum><activeType>RELU</activeType>"), 4);
}

inline std::string smallXml() {
    std::string hidden;
    int id = 2;
    for (int channels : {16, 32, 64}) {
        hidden += cbaXml(id++, channels, 1);
        hidden += layerXml("MAXPOOL", id++, "<kerSize>2</kerSize>");
    }
    return networkXml(32, hidden, id + 1);
}

inline std::string deepXml() {
    std::string hidden;
    int id = 2;
    for (int channels : {32, 64, 128, 256}) {
        hidden += cbaXml(id++, channels, 2);
        hidden += cbaXml(id++, channels, 1);
    }
    hidden += layerXml("AVEPOOL", id++, "<kerSize>4</kerSize>");
    return networkXml(64, hidden, id + 1);
}

struct BenchNet {
    const char* mName;
    int mSide;
    std::string (*mXml)();
};
const BenchNet kNets[] = {{"small", 32, smallXml}, {"deep", 64, deepXml}};

// The network of kNets with this name; ends the benchmark with exit code 2 when there is none.
inline const BenchNet& findNet(const std::string& name) {
    for (const BenchNet& net : kNets)
        if (name == net.mName) return net;
    fprintf(stderr, "unknown network %s\n", name.c_str());
    exit(2);
}

// Writes the text to a temporary file and builds the network from it, as the trainer does from its file.
// The start-up lines would mix with the tables, so stdout goes to /dev/null meanwhile.
inline Network* buildFromText(const std::string& xml) {
    char path[] = "/tmp/netbench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, xml.data(), xml.size()) != static_cast<ssize_t>(xml.size())) {
        fprintf(stderr, "cannot write the configuration to %s\n", path);
        exit(1);
    }
    close(fd);
    fflush(stdout);
    FILE* saved = stdout;
    stdout = fopen("/dev/null", "w");
    Network* network = buildNetwork(path, 0);
    fclose(stdout);
    stdout = saved;
    unlink(path);
    network->mTask = NetType::kVectorClassify;
    return network;
}

struct Batch {
    std::vector<float> mInputs;
    std::vector<int> mLabels;
};

inline Batch randomBatch(int side, unsigned seed = 12345u) {
    Batch b;
    b.mInputs.resize(static_cast<size_t>(kBatch) * 3 * side * side);
    b.mLabels.resize(kBatch);
    unsigned s = seed;
    auto next = [&s] { return s = s * 1664525u + 1013904223u; };
    for (float& x : b.mInputs) x = static_cast<float>((next() >> 8) & 0xFFFF) / 32768.0f - 1.0f;
    for (int& y : b.mLabels) y = 1 + static_cast<int>((next() >> 8) % kClasses);  // classes count from 1
    return b;
}

}  // namespace
