/*
 * Times training steps of a network built from a configuration and prints a table of mean
 * milliseconds per layer. Both counts are parsed before the network is built, so a mistyped number
 * stops the tool early. Warm-up steps run first through the same call as the timed ones, and what
 * they recorded is cleared before timing starts. The table is printed only after standard output
 * has been restored.
 */
#include "tools/TimeCommand.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/CommandOptions.h"
#include "backend/HostThreads.h"
#include "base/Fatal.h"
#include "config/Network.h"
#include "config/UnknownElements.h"
#include "config/NumberText.h"
#include "layers/VexFatherLayer.h"
#include "tools/RandomBatch.h"
#include "tools/ToolNetwork.h"
#include "tools/WeightFileCheck.h"

namespace {

const std::vector<OptionSpec> kTimeOptions = {
        {"--warmup", "N", "untimed steps before the timed ones (default 2)"},
        {"--strict", nullptr, "names in the configuration that nothing reads are errors, not warnings"},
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

// A count as written: a whole decimal integer that fits an int and is at least `least`; anything else ("1e3",
// "4294967297", "abc") stops the tool naming what was given.
int countArgument(const char* what, const std::string& text, int least) {
    // The lower bound is the caller's: 1 for iterations, which are divided by later, and 0 for
    // warm-up, which may be skipped.
    int value = 0;
    if (!parseIntText(text.c_str(), &value) || value < least)
        fatalError("vorn-time: %s must be a whole number of at least %d, not \"%s\"\n", what, least, text.c_str());
    return value;
}

}  // namespace

int runTimeCommand(int argc, char** argv) {
    CommandLine line = parseCommandLine(argc, argv, kTimeOptions, true);
    int early = helpOrErrorExit(line, "vorn-time", printTimeHelp);
    // A negative result means neither help nor an error ended the run; 0 and above is the exit
    // code.
    if (early >= 0) return early;
    // Must come before buildQuietly, because the configuration is read while the network is built.
    if (line.has("--strict")) setUnknownNamePolicy(UnknownNamePolicy::kFatal);
    if (line.mPositional.empty() || line.mPositional.size() > 2) {
        printf("vorn-time: %zu arguments given, confFile and at most iterations are taken\n", line.mPositional.size());
        printTimeHelp(stdout);
        return 1;
    }
    const int iterations = line.mPositional.size() == 2 ? countArgument("iterations", line.mPositional[1], 1) : 20;
    const int warmup = countArgument("--warmup", line.value("--warmup", "2"), 0);
    Network* network = buildQuietly(line.mPositional[0]);
    RandomBatch batch = makeRandomBatch(network, 1u);
    std::vector<LayerStepTimes> times;
    double total = 0.0;
    {
        StdoutAside aside(true);  // the detection heads' per-box lines
        for (int i = 0; i < warmup; ++i) timedTrainingStep(network, batch, &times);
        // Zeroes the warm-up's sums but keeps one entry per layer; with --warmup 0 the vector is
        // still empty here and stays so. The total needs no reset, since the warm-up loop drops
        // the returned times.
        times.assign(times.size(), LayerStepTimes{});
        for (int i = 0; i < iterations; ++i) total += timedTrainingStep(network, batch, &times);
    }

    // The sums are in nanoseconds, so one factor both converts and averages: 50,000,000 ns over 20
    // iterations times 5e-8 gives 2.5 ms.
    const double toMs = 1e-6 / iterations;
    printf("vorn-time: %s, batch %d, %d iterations after %d warm-up, %d threads\n", line.mPositional[0].c_str(),
           network->mBatchNum, iterations, warmup, hostThreadCount());
    printf("%-8s %-8s %12s %12s %12s\n", "ID", "type", "forward ms", "backward ms", "update ms");
    LayerStepTimes sum;
    for (int i = 0; i < network->mGraph.size(); ++i) {
        const VexFatherLayer* layer = network->mGraph.at(i);
        // Times are indexed by position in the graph, not by the layer ID printed beside them.
        const LayerStepTimes& t = times[static_cast<size_t>(i)];
        printf("%-8d %-8s %12.4f %12.4f %12.4f\n", layer->mLayerId, layerKeyword(layer->mLayerType).c_str(),
               t.mForward * toMs, t.mBackward * toMs, t.mUpdate * toMs);
        sum.mForward += t.mForward;
        sum.mBackward += t.mBackward;
        sum.mUpdate += t.mUpdate;
    }
    printf("%-8s %-8s %12.4f %12.4f %12.4f\n", "layers", "", sum.mForward * toMs, sum.mBackward * toMs,
           sum.mUpdate * toMs);
    // Taken from the whole-step times, not from the layers row, so the two figures can differ.
    printf("iteration %.4f ms\n", total * toMs);
    destroyNetwork(network);
    return 0;
}
