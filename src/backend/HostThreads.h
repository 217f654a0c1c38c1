#pragma once
// The thread policy of every vorn program, decided once at start and given to OpenMP, OpenBLAS and oneDNN
// alike (oneDNN takes OpenMP's count), so that no library starts more compute threads than the others:
//
//   threads = OMP_NUM_THREADS when it is a whole number of at least 1 (its first entry: "4,2" gives 4),
//             else the cores the process may compute on (allowedCoreCount).
//
// An OMP_NUM_THREADS of 0, below 0, empty or not a number is not used: the run takes the allowed cores and
// says so on standard error (libgomp also warns about such a value).
#include <sched.h>

#include <string>

#include "backend/CpuQuota.h"

// What OMP_NUM_THREADS asks for: its first entry when that is a whole number from 1 to kMostThreads; 0 when
// the variable is unset or its first entry is anything else. (Defined in the wait-policy library, whose
// start-up choice reads the variable the same way.)
constexpr int kMostThreads = 4096;
int requestedThreadCount(const char* ompNumThreads);

// The share of `cores` one process gets when localProcesses processes of one run (mpirun) share a machine of
// onlineCpus: all of them when the processes' masks can be disjoint (bound to cores of their own), else an
// equal part, at least 1.
int localProcessShare(int cores, int localProcesses, int onlineCpus);

// The cores the process may compute on: its CPU mask (once OpenMP binds its threads, OMP_PLACES's places
// instead, since the binding narrows the main thread's mask to one place), no more than a cgroup CPU quota
// grants, and shared among the processes of an mpirun on this machine; at least 1.
int allowedCoreCount();

struct ThreadPolicy {
    int mThreads = 1;
    int mAllowedCores = 1;
    bool mFromEnvironment = false;  // OMP_NUM_THREADS decided
    std::string mNote;              // for standard error: why OMP_NUM_THREADS was not used; empty otherwise
};

// The policy for an OMP_NUM_THREADS text (or null) and a count of allowed cores.
ThreadPolicy decideThreadPolicy(const char* ompNumThreads, int allowedCores);

// Decides the policy from the environment and the machine, gives the count to OpenMP and OpenBLAS, prints
// the note if there is one, asks for short time slices (TimeSlice.h) and returns the count. Every program calls it first thing in main.
int applyHostThreadPolicy();

// The number of threads the host routines run on (the policy's once it is applied).
int hostThreadCount();

// The processes of this run on this machine, as mpirun tells them (OMPI_COMM_WORLD_LOCAL_SIZE,
// MPI_LOCALNRANKS); 1 without mpirun.
int localProcessCount();

// The process's CPU mask as it was before OpenMP started (recorded by the wait-policy library's
// constructor, see WaitPolicy.h); false when it was not recorded.
bool startupCpuMask(cpu_set_t* mask);

// Gives the calling thread the whole start-up mask back. Under OMP_PROC_BIND libgomp binds the main thread to
// one place before main, and every thread started later inherits that one core: helper threads (the
// loader's workers) would then share it with the main compute thread.
void widenToStartupMask();
