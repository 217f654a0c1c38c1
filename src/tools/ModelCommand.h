#pragma once
// vorn-model: moving networks in and out of vorn's files, one subcommand each.
//   vorn-model <subcommand> [options] ...
int runModelCommand(int argc, char** argv);
