// Training throughput of a network as one process or as several under mpirun (synchronous data
// parallelism): every process trains batches of 32 of its own random samples, so K processes train global
// batches of 32 K. Rank 0 prints one line: processes, threads per process, samples per second over all
// processes, milliseconds per iteration, and per iteration the time from the end of the backward pass to
// the summed gradients (what the all-reduce adds to a step, waiting for the slowest process included) and
// the time spent inside MPI calls; then the all-reduce alone: the median time of summing buffers of the
// buckets' sizes with every process ready.
//
//   DistributedBench [--net=small|deep] [--threads=N] [--iterations=I]
//   mpirun -np 4 --map-by slot:PE=3 --bind-to core DistributedBench --threads=3
#include <cblas.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchNetworks.h"
#include "app/DataParallel.h"
#include "app/Distributed.h"
#include "app/TrainingLoop.h"
#include "config/Network.h"

namespace {

struct Options {
    std::string mNet = "deep";
    int mThreads = 0;  // 0: as OpenMP starts
    int mIterations = 30;
};

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&a](const char* key) { return optionValue(a, key); };
        if (const char* v = value("--net=")) o.mNet = v;
        else if (const char* v = value("--threads=")) o.mThreads = atoi(v);
        else if (const char* v = value("--iterations=")) o.mIterations = atoi(v) > 0 ? atoi(v) : 1;
        else {
            fprintf(stderr, "usage: DistributedBench [--net=small|deep] [--threads=N] [--iterations=I]\n");
            exit(2);
        }
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    startProcesses(&argc, &argv);
    Options o = parseOptions(argc, argv);
    if (o.mThreads > 0) {
        omp_set_num_threads(o.mThreads);
        openblas_set_num_threads(o.mThreads);
    }
    const BenchNet& net = findNet(o.mNet);
    Network* network = buildFromText(net.mXml());
    std::unique_ptr<DataParallelTeam> team;
    if (processCount() > 1) {
        team.reset(new DataParallelTeam(network));
        setProcessTeam(team.get());
    }
    Batch batch = randomBatch(net.mSide, 12345u + 7919u * static_cast<unsigned>(processRank()));
    auto step = [&] { trainStep(network, batch.mInputs.data(), labelTargets(batch.mLabels.data(), kBatch)); };
    for (int w = 0; w < 3; ++w) step();

    const double finishBefore = team ? team->mFinishSeconds : 0.0;
    const double mpiBefore = collectiveSeconds();
    sumOverProcesses(0.0);  // every process starts the clock together
    Clock::time_point start = Clock::now();
    for (int i = 0; i < o.mIterations; ++i) step();
    sumOverProcesses(0.0);
    const double seconds = secondsSince(start);
    const double finish = (team ? team->mFinishSeconds : 0.0) - finishBefore;
    const double inMpi = collectiveSeconds() - mpiBefore;

    // The sums alone: every process ready (a blocking sum first), then the buckets' sizes summed at once.
    std::vector<double> alone;
    if (team) {
        std::vector<std::vector<float>> buffers;
        for (int b = 0; b < team->buckets().bucketCount(); ++b)
            buffers.emplace_back(static_cast<size_t>(team->buckets().bucketFloats(b)), 1.0f);
        for (int r = 0; r < 21; ++r) {
            sumOverProcesses(0.0);
            Clock::time_point t = Clock::now();
            for (std::vector<float>& buffer : buffers)
                processSums().start(buffer.data(), static_cast<int>(buffer.size()));
            processSums().finish();
            alone.push_back(secondsSince(t));
        }
        std::sort(alone.begin(), alone.end());
    }

    if (processRank() == 0) {
        const double perIteration = seconds / o.mIterations;
        printf("%s network: %d process(es) x %d thread(s), global batch %d: %.1f samples/s, %.1f ms per iteration, "
               "gradients summed %.2f ms after the backward pass, %.2f ms in MPI calls per iteration, %d bucket(s)\n",
               net.mName, processCount(), omp_get_max_threads(), kBatch * processCount(),
               kBatch * processCount() / perIteration, 1e3 * perIteration, 1e3 * finish / o.mIterations,
               1e3 * inMpi / o.mIterations, team ? team->buckets().bucketCount() : 0);
        if (!alone.empty())
            printf("  all-reduce of the buckets alone: %.2f ms (median of %zu)\n", 1e3 * alone[alone.size() / 2],
                   alone.size());
    }
    setProcessTeam(nullptr);
    team.reset();
    destroyNetwork(network);
    endProcesses();
    return 0;
}
