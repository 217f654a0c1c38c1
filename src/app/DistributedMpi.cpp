// The run's processes over MPI. A process that mpirun did not start never initialises MPI, so a plain run
// behaves as in a build without it.
#include <fcntl.h>
#include <mpi.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/Distributed.h"
#include "base/Fatal.h"

namespace {

bool gStarted = false;
int gRank = 0;
int gCount = 1;
int gOwnStdout = -1;  // this rank's real standard output while fd 1 is silenced (ranks other than 0)
double gCollectiveSeconds = 0.0;

using Clock = std::chrono::steady_clock;

// Adds the time of the enclosing scope to the collectives' account.
class CollectiveClock {
public:
    CollectiveClock() : mStart(Clock::now()) {}
    ~CollectiveClock() { gCollectiveSeconds += std::chrono::duration<double>(Clock::now() - mStart).count(); }
    CollectiveClock(const CollectiveClock&) = delete;
    CollectiveClock& operator=(const CollectiveClock&) = delete;

private:
    Clock::time_point mStart;
};

// Open MPI's mpirun, and launchers speaking PMIx or PMI, leave these in every process they start.
bool startedByLauncher() {
    const char* names[] = {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK"};
    for (const char* name : names)
        if (getenv(name) != nullptr) return true;
    return false;
}

bool exchanges() { return gStarted && gCount > 1; }

// fatalError has printed the message (into nothing on a silenced rank): it goes to the rank's own output,
// then MPI_Abort ends every rank, and mpirun exits with the code given here. A silenced rank waits two
// seconds first: a failure every rank meets alike (a configuration error) then shows once, as rank 0's, whose
// abort ends this rank meanwhile; a failure of this rank alone shows two seconds later.
[[noreturn]] void abortEveryRank() {
    if (gOwnStdout >= 0) {
        sleep(2);
        const char* message = lastFatalMessage();
        size_t left = strlen(message);
        while (left > 0) {
            ssize_t written = write(gOwnStdout, message, left);
            if (written <= 0) break;
            message += written;
            left -= static_cast<size_t>(written);
        }
    }
    MPI_Abort(MPI_COMM_WORLD, 1);
    _exit(1);
}

// Ranks other than 0 would repeat every start-up line of rank 0.
void silenceStdout() {
    fflush(stdout);
    int devNull = open("/dev/null", O_WRONLY);
    gOwnStdout = dup(1);
    if (devNull < 0 || gOwnStdout < 0) return;
    dup2(devNull, 1);
    close(devNull);
}

class MpiSums : public FloatSums {
public:
    void start(float* data, int count) override {
        if (!exchanges()) return;
        CollectiveClock clock;
        mRequests.emplace_back();
        MPI_Iallreduce(MPI_IN_PLACE, data, count, MPI_FLOAT, MPI_SUM, MPI_COMM_WORLD, &mRequests.back());
    }
    void progress() override {
        if (mRequests.empty()) return;
        CollectiveClock clock;
        int done = 0;
        MPI_Testall(static_cast<int>(mRequests.size()), mRequests.data(), &done, MPI_STATUSES_IGNORE);
        if (done) mRequests.clear();
    }
    void finish() override {
        if (mRequests.empty()) return;
        CollectiveClock clock;
        MPI_Waitall(static_cast<int>(mRequests.size()), mRequests.data(), MPI_STATUSES_IGNORE);
        mRequests.clear();
    }

private:
    std::vector<MPI_Request> mRequests;
};

}  // namespace

void startProcesses(int* argc, char*** argv) {
    if (!startedByLauncher()) return;
    int provided = 0;
    // Only the training thread calls MPI.
    MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
    gStarted = true;
    MPI_Comm_rank(MPI_COMM_WORLD, &gRank);
    MPI_Comm_size(MPI_COMM_WORLD, &gCount);
    setFatalHook(abortEveryRank);
    if (gRank != 0) silenceStdout();
}

void endProcesses() {
    if (!gStarted) return;
    fflush(stdout);
    MPI_Finalize();
    gStarted = false;
}

int processRank() { return gRank; }
int processCount() { return gCount; }

void broadcastFromRankZero(float* data, long long count) {
    if (!exchanges()) return;
    CollectiveClock clock;
    const long long chunk = 1LL << 30;  // MPI counts are ints
    for (long long at = 0; at < count; at += chunk) {
        long long n = count - at < chunk ? count - at : chunk;
        MPI_Bcast(data + at, static_cast<int>(n), MPI_FLOAT, 0, MPI_COMM_WORLD);
    }
}

double sumOverProcesses(double value) {
    if (!exchanges()) return value;
    CollectiveClock clock;
    double sum = 0.0;
    MPI_Allreduce(&value, &sum, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    return sum;
}

std::vector<uint64_t> gatherFromProcesses(uint64_t value) {
    if (!exchanges()) return {value};
    CollectiveClock clock;
    std::vector<uint64_t> values(static_cast<size_t>(gCount));
    MPI_Allgather(&value, 1, MPI_UINT64_T, values.data(), 1, MPI_UINT64_T, MPI_COMM_WORLD);
    return values;
}

FloatSums& processSums() {
    static MpiSums sums;
    return sums;
}

double collectiveSeconds() { return gCollectiveSeconds; }
