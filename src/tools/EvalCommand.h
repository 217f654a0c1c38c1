#pragma once
// vorn-eval: evaluation of a trained network on held-out samples, and the network summary.
//   vorn-eval [options] netType confFile
//   vorn-eval --summary confFile
int runEvalCommand(int argc, char** argv);
