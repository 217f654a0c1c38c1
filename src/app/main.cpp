#include <cstdio>
#include <cstdlib>

#include "app/TaskRunners.h"
#include "app/Usage.h"
#include "backend/Random.h"
#include "backend/WaitPolicy.h"
#include "config/Network.h"

// vorn ifLoadWeight netType confFile
int main(int argc, char** argv) {
    // Sleeping waits unless the user chose: spinning threads slow every iteration on a shared machine.
    restartWithPassiveWaits(argv);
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

    // A VORN_SEED that is no seed stops the run before anything is built or printed.
    runSeed();
    // The network comes first: the sample readers take their sizes from its first and last layer.
    Network* network = buildNetwork(confFile, ifLoadWeight);
    switch (static_cast<NetType>(netType)) {
    case NetType::kImageClassify: runImageClassifyTask(network); break;
    case NetType::kSegmentation: runSegmentationTask(network, confFile); break;
    case NetType::kDetection: runDetectionTask(network, confFile); break;
    case NetType::kRegression: runRegressionTask(network); break;
    case NetType::kVectorClassify: runVectorClassifyTask(network); break;
    }
    destroyNetwork(network);
    fflush(stdout);
    return 0;
}
