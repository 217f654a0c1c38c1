/*
 * Works out how many threads the process should compute with and hands that one number to OpenBLAS
 * and OpenMP. The allowed cores are narrowed in steps, from the mask or the places through the
 * quota to one local process's share, and a usable environment text then overrides the result. The
 * chosen count stays in gHostThreads, which hostThreadCount reads from then on.
 */
#include "backend/HostThreads.h"

#include <cblas.h>
#include <omp.h>
#include <sched.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend/TimeSlice.h"

namespace {

int gHostThreads = 0;  // 0: no policy applied yet

// The CPUs of the process's mask.
int maskCpuCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // A failed query gives 0, which allowedCoreCount replaces with OpenMP's processor count when
    // no places are set either.
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return 0;
    return CPU_COUNT(&set);
}

}  // namespace

int localProcessShare(int cores, int localProcesses, int onlineCpus) {
    // A product above the online count means the masks must overlap: 16 cores seen by each of 4
    // processes on 16 CPUs make 64, so each gets 16 / 4 = 4. Four processes bound to 4 cores each
    // make 16 and keep their 4.
    if (localProcesses <= 1 || static_cast<long long>(cores) * localProcesses <= onlineCpus) return cores;
    int share = cores / localProcesses;
    return share > 0 ? share : 1;
}

int allowedCoreCount() {
    int cores = maskCpuCount();
    if (omp_get_proc_bind() != omp_proc_bind_false && omp_get_num_places() > 0) cores = omp_get_num_places();
    if (cores <= 0) cores = omp_get_num_procs();
    int quota = processQuotaCores();
    if (quota > 0 && quota < cores) cores = quota;
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    cores = localProcessShare(cores, localProcessCount(), online > 0 ? static_cast<int>(online) : cores);
    return cores > 0 ? cores : 1;
}

ThreadPolicy decideThreadPolicy(const char* ompNumThreads, int allowedCores) {
    ThreadPolicy policy;
    policy.mAllowedCores = allowedCores > 0 ? allowedCores : 1;
    int requested = requestedThreadCount(ompNumThreads);
    policy.mFromEnvironment = requested > 0;
    policy.mThreads = requested > 0 ? requested : policy.mAllowedCores;
    // An unset variable stays silent; only a text that yielded no count earns a note.
    if (ompNumThreads != nullptr && requested == 0)
        policy.mNote = std::string("OMP_NUM_THREADS=\"") + ompNumThreads +
                       "\" is not a whole number of threads from 1 to " + std::to_string(kMostThreads) +
                       ": running " + std::to_string(policy.mThreads) + " (the cores this process may use)";
    return policy;
}

int applyHostThreadPolicy() {
    ThreadPolicy policy = decideThreadPolicy(getenv("OMP_NUM_THREADS"), allowedCoreCount());
    if (!policy.mNote.empty()) fprintf(stderr, "vorn: %s\n", policy.mNote.c_str());
    // The OpenMP build of OpenBLAS sets OpenMP's count too; oneDNN reads OpenMP's count.
    openblas_set_num_threads(policy.mThreads);
    omp_set_num_threads(policy.mThreads);
    gHostThreads = policy.mThreads;
    requestTimeSlice(requestedTimeSliceMicros(getenv("VORN_TIME_SLICE_US")));
    return policy.mThreads;
}

int hostThreadCount() { return gHostThreads > 0 ? gHostThreads : omp_get_max_threads(); }

void widenToStartupMask() {
    cpu_set_t mask;
    if (omp_get_proc_bind() == omp_proc_bind_false || !startupCpuMask(&mask)) return;
    sched_setaffinity(0, sizeof(mask), &mask);
}
