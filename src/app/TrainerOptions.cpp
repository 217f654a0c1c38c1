#include "app/TrainerOptions.h"

#include <cstdio>

#include "app/Usage.h"
#include "config/Network.h"

const std::vector<OptionSpec>& trainerOptions() {
    static const std::vector<OptionSpec> options = {
            {"--log", "FILE",
             "also write a tab-separated line per iteration to FILE and the loss curve FILE.svg at every save"},
            {"--resume", "STATE",
             "continue the run a save left in STATE (<weightFile>_<iteration>.state), loading its weight file"},
            {"--save-last", nullptr,
             "also save the weights and run state of the last iteration when the run ends between two saves "
             "(nothing more is printed)"},
            {"--help", nullptr, "print this help"},
    };
    return options;
}

void printTrainerHelp(const char* programName) {
    printUsage(programName);
    printf("options (anywhere among the three arguments):\n");
    printOptionHelp(stdout, trainerOptions());
    printf("While standard error is a terminal, a progress line is shown there; standard output is unchanged.\n");
    fflush(stdout);
}

void applyTrainerOptions(const CommandLine& line, Network* network) {
    network->mLogFile = line.value("--log");
    network->mResumeFile = line.value("--resume");
    network->mSaveLast = line.has("--save-last");
}
