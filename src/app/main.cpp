#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/CommandOptions.h"
#include "app/DataParallel.h"
#include "app/Distributed.h"
#include "app/TaskRunners.h"
#include "app/TrainerOptions.h"
#include "app/Usage.h"
#include "backend/DeviceRuntime.h"
#include "backend/Random.h"
#include "backend/HostThreads.h"
#include "backend/WaitPolicy.h"
#include "config/Network.h"

// One team of threads computes here: the start-up choice may bind it (backend/WaitPolicy.h).
extern "C" const bool vornProgramBindsThreads = true;

namespace {

// The run as one process of several (started by mpirun): every process builds the network, rank 0 alone
// loads the weight file, and the team hands rank 0's weights to all.
std::unique_ptr<DataParallelTeam> joinTeam(Network* network) {
    if (processCount() == 1) return nullptr;
    std::unique_ptr<DataParallelTeam> team(new DataParallelTeam(network));
    setProcessTeam(team.get());
    return team;
}

}  // namespace

// vorn ifLoadWeight netType confFile, and the options of app/TrainerOptions.h (under mpirun -np K: K processes
// training one network together)
int main(int argc, char** argv) {
    // As many compute threads as the process has cores (or OMP_NUM_THREADS), the same for every library.
    applyHostThreadPolicy();
    // Every line reaches standard output when it is printed, also when that is a file or a pipe, so a run
    // that is killed keeps its log up to the last iteration line and message.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    startProcesses(&argc, &argv);
    const char* programName = argc > 0 ? argv[0] : nullptr;
    CommandLine line = parseCommandLine(argc, argv, trainerOptions(), false);
    if (line.has("--help")) {
        printTrainerHelp(programName);
        return 0;
    }
    if (line.mPositional.size() != 3 || !line.mError.empty()) {
        printUsage(programName);
        fflush(stdout);
        explainWrongCommandLine(line, programName);
        fflush(stdout);
        endProcesses();
        return 1;
    }
    const int ifLoadWeight = atoi(line.mPositional[0].c_str());
    const int netType = atoi(line.mPositional[1].c_str());
    const char* confFile = line.mPositional[2].c_str();
    if (netType < 1 || netType > 5) {
        // An unknown task reads nothing, not even the configuration file.
        printUsage(programName);
        fflush(stdout);
        fprintf(stderr, "%s: netType %s is none of the tasks 1 ... 5\n", programName != nullptr ? programName : "vorn",
                line.mPositional[1].c_str());
        fflush(stdout);
        endProcesses();
        return 0;
    }

    // A VORN_SEED that is no seed stops the run before anything is built or printed.
    runSeed();
    setRunSeedOffset(static_cast<unsigned int>(processRank()));
    applyNameChecking(line, processRank());
    // A GPU build without a usable device stops before anything is built; otherwise it names the device on
    // standard error after the memory lines (standard output stays the run's own).
    const BackendStatus backend = probeBackend();
    if (!backend.mUsable) {
        fprintf(stderr, "%s\n", backend.mText.c_str());
        endProcesses();
        return 1;
    }
    // The network comes first: the sample readers take their sizes from its first and last layer.
    Network* network = buildNetwork(confFile, processRank() == 0 ? ifLoadWeight : 0);
    if (!backend.mText.empty()) fprintf(stderr, "%s\n", backend.mText.c_str());
    applyTrainerOptions(line, network);
    std::unique_ptr<DataParallelTeam> team = joinTeam(network);
    switch (static_cast<NetType>(netType)) {
    case NetType::kImageClassify: runImageClassifyTask(network); break;
    case NetType::kSegmentation: runSegmentationTask(network, confFile); break;
    case NetType::kDetection: runDetectionTask(network, confFile); break;
    case NetType::kRegression: runRegressionTask(network); break;
    case NetType::kVectorClassify: runVectorClassifyTask(network); break;
    }
    setProcessTeam(nullptr);
    team.reset();
    destroyNetwork(network);
    fflush(stdout);
    endProcesses();
    return 0;
}
