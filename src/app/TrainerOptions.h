#pragma once
// The trainer's options. They come only as declared `--` names, so they never take the place of one of the
// three positional arguments: `vorn ifLoadWeight netType confFile` alone behaves and prints as it always did.
#include <vector>

#include "app/CommandOptions.h"

struct Network;

const std::vector<OptionSpec>& trainerOptions();
// The usage banner, then the options, on standard output.
void printTrainerHelp(const char* programName);
// --log and --resume into the network, before a driver runs.
void applyTrainerOptions(const CommandLine& line, Network* network);
