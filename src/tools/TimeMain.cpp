#include "tools/TimeCommand.h"

#include "backend/HostThreads.h"

// The trainer's thread policy, so that the figures are those of training.
int main(int argc, char** argv) {
    applyHostThreadPolicy();
    return runTimeCommand(argc, argv);
}
