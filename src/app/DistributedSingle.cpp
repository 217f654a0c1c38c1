// The run of a build without MPI: always one process, whose collectives have nothing to exchange.
#include "app/Distributed.h"

namespace {

class LocalSums : public FloatSums {
public:
    void start(float*, int) override {}
    void progress() override {}
    void finish() override {}
};

}  // namespace

void startProcesses(int*, char***) {}
void endProcesses() {}
int processRank() { return 0; }
int processCount() { return 1; }
void broadcastFromRankZero(float*, long long) {}
double sumOverProcesses(double value) { return value; }
std::vector<uint64_t> gatherFromProcesses(uint64_t value) { return {value}; }

FloatSums& processSums() {
    static LocalSums sums;
    return sums;
}

double collectiveSeconds() { return 0.0; }
