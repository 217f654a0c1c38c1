#include <cstdio>
#include <cstdlib>

#include "app/TaskRunners.h"
#include "app/Usage.h"
#include "config/Network.h"

// vorn ifLoadWeight netType confFile
int main(int argc, char** argv) {
    // Every line reaches standard output when it is printed, also when that is a file or a pipe, so a run
    // that is killed keeps its log up to the last iteration line and message.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* programName = argc > 0 ? argv[0] : nullptr;
    if (argc != 4) {
        printUsage(programName);
        fflush(stdout);
        return 1;
    }
    const int ifLoadWeight = atoi(argv[1]);
    const int netType = atoi(argv[2]);
    const char* confFile = argv[3];
    if (netType < 1 || netType > 5) {
        // An unknown task reads nothing, not even the configuration file.
        printUsage(programName);
        fflush(stdout);
        return 0;
    }

    // The network comes first: the sample readers take their sizes from its first and last layer.
    Network* network = buildNetwork(confFile, ifLoadWeight);
    switch (netType) {
    case 1: runImageClassifyTask(network); break;
    case 2: runSegmentationTask(network, confFile); break;
    case 3: runDetectionTask(network, confFile); break;
    case 4: runRegressionTask(network); break;
    default: runVectorClassifyTask(network); break;
    }
    destroyNetwork(network);
    fflush(stdout);
    return 0;
}
