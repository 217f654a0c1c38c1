#include "tools/EvalCommand.h"

#include "backend/HostThreads.h"
#include "backend/WaitPolicy.h"

// One team of threads computes here: the start-up choice may bind it (backend/WaitPolicy.h).
extern "C" const bool vornProgramBindsThreads = true;

// The trainer's thread policy, so that the figures are those of training.
int main(int argc, char** argv) {
    applyHostThreadPolicy();
    return runEvalCommand(argc, argv);
}
