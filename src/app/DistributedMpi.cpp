// The run's processes over MPI. A process that mpirun did not start never initialises MPI, so a plain run
// behaves as in a build without it.
#include <fcntl.h>
#include <mpi.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/Distributed.h"
#include "app/ExchangeTimeout.h"
#include "base/Fatal.h"

namespace {

bool gStarted = false;
int gRank = 0;
int gCount = 1;
int gOwnStdout = -1;  // this rank's real standard output while fd 1 is silenced (ranks other than 0)
double gCollectiveSeconds = 0.0;

using Clock = std::chrono::steady_clock;

// The roll call of a process that waited too long: its question to every other process and their answers, on
// a communicator of their own so that they never meet the collectives' traffic.
MPI_Comm gWatch = MPI_COMM_NULL;
constexpr int kRollCallTag = 1;
constexpr int kAnswerTag = 2;
double gTimeoutSeconds = kDefaultExchangeTimeoutSeconds;
// How long the roll call waits for answers: the others answer from their own wait at once.
constexpr double kRollCallSeconds = 2.0;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Answers every roll call that has arrived: a process that waits in an exchange is there.
void answerRollCalls() {
    static int answer = 0;
    int arrived = 1;
    while (arrived) {
        MPI_Status status;
        MPI_Iprobe(MPI_ANY_SOURCE, kRollCallTag, gWatch, &arrived, &status);
        if (!arrived) break;
        int question = 0;
        MPI_Recv(&question, 1, MPI_INT, status.MPI_SOURCE, kRollCallTag, gWatch, MPI_STATUS_IGNORE);
        MPI_Request request;
        MPI_Isend(&answer, 1, MPI_INT, status.MPI_SOURCE, kAnswerTag, gWatch, &request);
        MPI_Request_free(&request);
    }
}

// The exchange has waited past the timeout: asks every other process whether it is there, names those that
// do not answer within the roll call's time and stops every process (the fatal hook).
[[noreturn]] void stopForSilentProcesses(const char* what) {
    static int question = 1;
    std::vector<MPI_Request> asked;
    for (int r = 0; r < gCount; ++r) {
        if (r == gRank) continue;
        asked.emplace_back();
        MPI_Isend(&question, 1, MPI_INT, r, kRollCallTag, gWatch, &asked.back());
    }
    std::vector<bool> answered(static_cast<size_t>(gCount), false);
    answered[static_cast<size_t>(gRank)] = true;
    const Clock::time_point start = Clock::now();
    while (secondsSince(start) < kRollCallSeconds) {
        answerRollCalls();
        int arrived = 0;
        MPI_Status status;
        MPI_Iprobe(MPI_ANY_SOURCE, kAnswerTag, gWatch, &arrived, &status);
        if (arrived) {
            int answer = 0;
            MPI_Recv(&answer, 1, MPI_INT, status.MPI_SOURCE, kAnswerTag, gWatch, MPI_STATUS_IGNORE);
            answered[static_cast<size_t>(status.MPI_SOURCE)] = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::string silent;
    int silentCount = 0;
    for (int r = 0; r < gCount; ++r) {
        if (answered[static_cast<size_t>(r)]) continue;
        silent += (silent.empty() ? "" : ", ") + std::to_string(r);
        ++silentCount;
    }
    if (silentCount == 0)
        fatalError("process %d waited %g s for %s; every process answers, but the exchange did not complete\n",
                   gRank, gTimeoutSeconds, what);
    fatalError("%s %s did not answer within %g s (process %d was waiting for %s); stopping every process\n",
               silentCount == 1 ? "process" : "processes", silent.c_str(), gTimeoutSeconds, gRank, what);
}

// Waits for the requests as MPI_Waitall would, for at most the timeout: spinning for the first millisecond
// (an exchange between busy processes is short), then polling every 100 us so that a long wait leaves the
// core to others; the roll calls of other processes are answered meanwhile.
void waitWithinTimeout(std::vector<MPI_Request>& requests, const char* what) {
    const Clock::time_point start = Clock::now();
    for (long polls = 0;; ++polls) {
        int done = 0;
        MPI_Testall(static_cast<int>(requests.size()), requests.data(), &done, MPI_STATUSES_IGNORE);
        if (done) return;
        answerRollCalls();
        const double waited = secondsSince(start);
        if (waited > gTimeoutSeconds) stopForSilentProcesses(what);
        if (waited > 1e-3) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void waitWithinTimeout(MPI_Request request, const char* what) {
    std::vector<MPI_Request> one = {request};
    waitWithinTimeout(one, what);
}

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
        if (lastFatalDetail()[0] != '\0') fprintf(stderr, "%s\n", lastFatalDetail());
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
        waitWithinTimeout(mRequests, "the other processes' gradients");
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
    if (gRank != 0) {
        silenceStdout();
        deferFatalDetail(true);  // printed with the message, two seconds late (abortEveryRank)
    }
    gTimeoutSeconds = exchangeTimeoutSeconds();
    MPI_Comm_dup(MPI_COMM_WORLD, &gWatch);
}

void endProcesses() {
    if (!gStarted) return;
    fflush(stdout);
    // MPI_Finalize waits for every process without a bound: meet them first, within the timeout.
    if (gCount > 1) {
        MPI_Request request;
        MPI_Ibarrier(MPI_COMM_WORLD, &request);
        waitWithinTimeout(request, "the end of the run");
    }
    MPI_Comm_free(&gWatch);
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
        MPI_Request request;
        MPI_Ibcast(data + at, static_cast<int>(n), MPI_FLOAT, 0, MPI_COMM_WORLD, &request);
        waitWithinTimeout(request, "the weights of process 0");
    }
}

double sumOverProcesses(double value) {
    if (!exchanges()) return value;
    CollectiveClock clock;
    double sum = 0.0;
    MPI_Request request;
    MPI_Iallreduce(&value, &sum, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD, &request);
    waitWithinTimeout(request, "the other processes' losses");
    return sum;
}

std::vector<uint64_t> gatherFromProcesses(uint64_t value) {
    if (!exchanges()) return {value};
    CollectiveClock clock;
    std::vector<uint64_t> values(static_cast<size_t>(gCount));
    MPI_Request request;
    MPI_Iallgather(&value, 1, MPI_UINT64_T, values.data(), 1, MPI_UINT64_T, MPI_COMM_WORLD, &request);
    waitWithinTimeout(request, "the other processes' weight checks after a save");
    return values;
}

FloatSums& processSums() {
    static MpiSums sums;
    return sums;
}

double collectiveSeconds() { return gCollectiveSeconds; }
