/*
 * Keeps the trainer's options in one table, which feeds both the help text and the search for the
 * nearest name when an option is unknown. The parsed command line is then turned into the policy
 * for unknown names and into fields of the network, which must already exist for that second step.
 */
#include "app/TrainerOptions.h"

#include <cstdio>

#include "app/Usage.h"
#include "base/NearestName.h"
#include "config/Network.h"
#include "config/UnknownElements.h"

const std::vector<OptionSpec>& trainerOptions() {
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid. A null second field marks an option without a value.
    static const std::vector<OptionSpec> options = {
            {"--log", "FILE",
             "also write a tab-separated line per iteration to FILE and the loss curve FILE.svg at every save"},
            {"--resume", "STATE",
             "continue the run a save left in STATE (<weightFile>_<iteration>.state), loading its weight file"},
            {"--save-last", nullptr,
             "also save the weights and run state of the last iteration when the run ends between two saves "
             "(nothing more is printed)"},
            {"--strict", nullptr,
             "make the warnings about names in the configuration that nothing reads errors (exit 1)"},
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

void applyNameChecking(const CommandLine& line, int processRank) {
    // Strict checking applies to each process whatever its rank.
    if (line.has("--strict"))
        setUnknownNamePolicy(UnknownNamePolicy::kFatal);
    else
        setUnknownNamePolicy(processRank == 0 ? UnknownNamePolicy::kWarn : UnknownNamePolicy::kQuiet);
}

void applyTrainerOptions(const CommandLine& line, Network* network) {
    network->mLogFile = line.value("--log");
    // runEpochLoop takes an empty name as a fresh start.
    network->mResumeFile = line.value("--resume");
    network->mSaveLast = line.has("--save-last");
}

void explainWrongCommandLine(const CommandLine& line, const char* programName) {
    const char* program = programName != nullptr ? programName : "vorn";
    if (!line.mError.empty()) {
        fprintf(stderr, "%s: %s\n", program, line.mError.c_str());
        return;
    }
    std::vector<std::string> known;
    for (const OptionSpec& option : trainerOptions()) known.push_back(option.mName);
    for (const std::string& arg : line.mPositional) {
        // A bare "--" is passed over, as are ordinary arguments; the first unknown option found is
        // the one reported.
        if (arg.size() <= 2 || arg.compare(0, 2, "--") != 0) continue;
        // Cuts off a value, so "--sav-last=1" is looked up as "--sav-last"; without '=' the whole
        // argument is kept.
        const std::string name = arg.substr(0, arg.find('='));
        const std::string near = nearestName(name, known);
        fprintf(stderr, "%s: unknown option %s%s%s%s\n", program, name.c_str(), near.empty() ? "" : " (did you mean ",
                near.c_str(), near.empty() ? "" : "?)");
        return;
    }
    fprintf(stderr, "%s: %zu arguments given, 3 are needed (ifLoadWeight netType confFile)\n", program,
            line.mPositional.size());
}
