// The start-up half of the wait policy (backend/WaitPolicy.h), built as the shared library `vornwaits`:
// its constructor runs before libgomp's, which reads the variables, because every program lists this
// library last (the loader starts the libraries it has no order for from the last one listed). Only the C
// library here: nothing this library needs may need libgomp.
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "backend/WaitPolicy.h"

const char* startupWaitPolicy(const char* ompWaitPolicy, const char* gompSpinCount, double load, int runnableOthers,
                              int threads, int onlineCpus) {
    if (ompWaitPolicy != nullptr || gompSpinCount != nullptr) return nullptr;
    double busy = load > runnableOthers ? load : runnableOthers;
    // Half a core of other work is noise (a quiet machine's load average is rarely 0).
    return busy + threads > onlineCpus + 0.5 ? "passive" : nullptr;
}

namespace {

int startingThreads() {
    const char* requested = getenv("OMP_NUM_THREADS");
    if (requested != nullptr && atoi(requested) > 0) return atoi(requested);
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
}

__attribute__((constructor)) void chooseWaitsBeforeOpenMpStarts() {
    double load = 0;
    int runnable = 1, total = 0;
    if (FILE* f = fopen("/proc/loadavg", "r")) {
        if (fscanf(f, "%lf %*f %*f %d/%d", &load, &runnable, &total) != 3) load = 0, runnable = 1;
        fclose(f);
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    const char* policy = startupWaitPolicy(getenv("OMP_WAIT_POLICY"), getenv("GOMP_SPINCOUNT"), load, runnable - 1,
                                           startingThreads(), online > 0 ? static_cast<int>(online) : 1);
    if (policy == nullptr) return;
    setenv("OMP_WAIT_POLICY", policy, 0);
    setenv(kChosenWaitsVariable, policy, 1);
}

}  // namespace
