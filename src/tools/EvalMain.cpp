#include "tools/EvalCommand.h"

int main(int argc, char** argv) { return runEvalCommand(argc, argv); }
