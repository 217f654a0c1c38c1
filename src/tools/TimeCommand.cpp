#include "tools/TimeCommand.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/CommandOptions.h"
#include "backend/HostThreads.h"
#include "config/Network.h"
#include "layers/VexFatherLayer.h"
#include "tools/RandomBatch.h"
#include "tools/ToolNetwork.h"
#include "tools/WeightFileCheck.h"

namespace {

const std::vector<OptionSpec> kTimeOptions = {
        {"--warmup", "N", "untimed steps before the timed ones (default 2)"},
        {"--help", nullptr, "print this help"},
};

void printTimeHelp(FILE* out) {
    fprintf(out,
            "usage: vorn-time [options] confFile [iterations]\n"
            "Builds the network of confFile (fresh weights), runs iterations training steps (default 20) on\n"
            "random inputs and targets of the configured shapes, and prints the mean milliseconds of every\n"
            "layer's forward, backward and update, of the whole step, and the thread count (OMP_NUM_THREADS).\n"
            "options:\n");
    printOptionHelp(out, kTimeOptions);
}

}  // namespace

int runTimeCommand(int argc, char** argv) {
    CommandLine line = parseCommandLine(argc, argv, kTimeOptions, true);
    int early = helpOrErrorExit(line, "vorn-time", printTimeHelp);
    if (early >= 0) return early;
    int iterations = line.mPositional.size() == 2 ? atoi(line.mPositional[1].c_str()) : 20;
    int warmup = atoi(line.value("--warmup", "2").c_str());
    if (line.mPositional.empty() || line.mPositional.size() > 2 || iterations < 1 || warmup < 0) {
        printTimeHelp(stdout);
        return 1;
    }
    Network* network = buildQuietly(line.mPositional[0]);
    RandomBatch batch = makeRandomBatch(network, 1u);
    std::vector<LayerStepTimes> times;
    double total = 0.0;
    {
        StdoutAside aside(true);  // the detection heads' per-box lines
        for (int i = 0; i < warmup; ++i) timedTrainingStep(network, batch, &times);
        times.assign(times.size(), LayerStepTimes{});
        for (int i = 0; i < iterations; ++i) total += timedTrainingStep(network, batch, &times);
    }

    const double toMs = 1e-6 / iterations;
    printf("vorn-time: %s, batch %d, %d iterations after %d warm-up, %d threads\n", line.mPositional[0].c_str(),
           network->mBatchNum, iterations, warmup, hostThreadCount());
    printf("%-8s %-8s %12s %12s %12s\n", "ID", "type", "forward ms", "backward ms", "update ms");
    LayerStepTimes sum;
    for (int i = 0; i < network->mGraph.size(); ++i) {
        const VexFatherLayer* layer = network->mGraph.at(i);
        const LayerStepTimes& t = times[static_cast<size_t>(i)];
        printf("%-8d %-8s %12.4f %12.4f %12.4f\n", layer->mLayerId, layerKeyword(layer->mLayerType).c_str(),
               t.mForward * toMs, t.mBackward * toMs, t.mUpdate * toMs);
        sum.mForward += t.mForward;
        sum.mBackward += t.mBackward;
        sum.mUpdate += t.mUpdate;
    }
    printf("%-8s %-8s %12.4f %12.4f %12.4f\n", "layers", "", sum.mForward * toMs, sum.mBackward * toMs,
           sum.mUpdate * toMs);
    printf("iteration %.4f ms\n", total * toMs);
    destroyNetwork(network);
    return 0;
}
