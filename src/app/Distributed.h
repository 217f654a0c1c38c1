#pragma once
// The processes of one training run. A run started by mpirun has one process per rank of MPI_COMM_WORLD and
// rank 0 is the one that prints and writes; any other run is one process, rank 0 of 1. The build chooses the
// implementation by file: DistributedMpi.cpp (option VORN_MPI) or DistributedSingle.cpp.
#include <cstdint>
#include <vector>

// Joins the run's processes when mpirun started this one; does nothing otherwise. From here on, every rank
// but 0 prints nothing but its fatal message, and a fatal error on any rank prints its message on that
// rank's standard output and stops every rank with exit code 1.
void startProcesses(int* argc, char*** argv);
void endProcesses();  // before main returns; a run of one process has nothing to end

int processRank();
int processCount();

// Collectives: every process calls them in the same order.
void broadcastFromRankZero(float* data, long long count);   // host floats: rank 0's values everywhere
double sumOverProcesses(double value);
std::vector<uint64_t> gatherFromProcesses(uint64_t value);  // every rank's value, in rank order

// Sums of host float arrays in place over every process, started and completed apart so that a caller can
// work on while they travel. Every process starts the same sums in the same order.
class FloatSums {
public:
    virtual ~FloatSums() = default;
    virtual void start(float* data, int count) = 0;
    virtual void progress() = 0;  // lets started sums advance (MPI moves them only inside its own calls)
    virtual void finish() = 0;    // every started sum is complete
};
FloatSums& processSums();

// Seconds this process spent inside the collectives above since it started (sums: in start, progress and
// finish), for the scaling figures.
double collectiveSeconds();
