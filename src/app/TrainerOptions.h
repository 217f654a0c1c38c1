#pragma once
// The trainer's options. They come only as declared `--` names, so they never take the place of one of the
// three positional arguments: `vorn ifLoadWeight netType confFile` alone behaves and prints as it always did.
#include <vector>

#include "app/CommandOptions.h"

struct Network;

const std::vector<OptionSpec>& trainerOptions();
// The usage banner, then the options, on standard output.
void printTrainerHelp(const char* programName);
// What is wrong with a command line that gets the banner, on standard error (standard output carries the
// banner alone): the option without its value, the unknown `--` name (with the nearest option when one is
// close) or the count of arguments.
void explainWrongCommandLine(const CommandLine& line, const char* programName);
// --strict: names in the configuration that nothing reads stop the run; without it they are warnings, printed
// by the first process of a run alone. Before the network is built.
void applyNameChecking(const CommandLine& line, int processRank);
// --log and --resume into the network, before a driver runs.
void applyTrainerOptions(const CommandLine& line, Network* network);
