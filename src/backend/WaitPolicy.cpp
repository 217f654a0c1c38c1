#include "backend/WaitPolicy.h"

#include <stdlib.h>
#include <unistd.h>

void restartWithPassiveWaits(char** argv) {
    if (getenv("OMP_WAIT_POLICY") != nullptr || getenv("GOMP_SPINCOUNT") != nullptr) return;
    if (argv == nullptr || argv[0] == nullptr) return;
    if (setenv("OMP_WAIT_POLICY", "passive", 1) != 0) return;
    // The running binary itself, whatever path or name started it; argv[0] as it was given.
    execv("/proc/self/exe", argv);
}
