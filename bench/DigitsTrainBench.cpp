// One training iteration of the digits example network (64 -> FBA 64 RELU -> FBA 10 LRELU -> SFMVEC, batch 32):
// gather a batch, forward, backward, clipped momentum update. BM_TorchDigitsStep runs the same network and
// update rule in PyTorch (bench/digits_torch.py) side by side. Arg: threads (0 = every core).
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/TrainingLoop.h"
#include "app/TrainingMonitor.h"
#include "app/VectorDrivers.h"
#include "config/Network.h"
#include "data/VectorSamples.h"
#include "layers/VexFatherLayer.h"
#include "TorchReference.h"

namespace {

struct DigitsSetup {
    DigitsSetup() {
        if (chdir(VORN_SOURCE_DIR "/examples/digits") != 0) {
            fprintf(stderr, "examples/digits is missing\n");
            exit(1);
        }
        // The start-up lines would mix with the benchmark table.
        FILE* saved = stdout;
        stdout = fopen("/dev/null", "w");
        mNetwork = buildNetwork("conf.xml", 0);
        fclose(stdout);
        stdout = saved;
        mNetwork->mTask = NetType::kVectorClassify;
        float* labels = nullptr;
        mN = readVectorSamples(64, 1, &mInputs, &labels);
        mLabels.resize(mN);
        for (int i = 0; i < mN; ++i) mLabels[i] = static_cast<int>(labels[i]);
        free(labels);
        mOrder = identityOrder(mN);
        shuffleOrder(mOrder, mN, 0);
    }
    Network* mNetwork = nullptr;
    float* mInputs = nullptr;
    std::vector<int> mLabels;
    int* mOrder = nullptr;
    int mN = 0;
};

DigitsSetup& setup() {
    static DigitsSetup digits;
    return digits;
}

void BM_DigitsTrainStep(benchmark::State& state) {
    DigitsSetup& d = setup();
    int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : omp_get_num_procs();
    omp_set_num_threads(threads);
    openblas_set_num_threads(threads);
    const int batch = d.mNetwork->mBatchNum;
    std::vector<float> inputs(static_cast<size_t>(batch) * 64);
    std::vector<int> labels(batch);
    int pos = 0;
    for (auto _ : state) {
        if (pos + batch > d.mN) pos = 0;
        gatherRows(inputs.data(), d.mInputs, d.mOrder, pos, batch, 64);
        for (int k = 0; k < batch; ++k) labels[k] = d.mLabels[d.mOrder[pos + k]];
        benchmark::DoNotOptimize(trainStep(d.mNetwork, inputs.data(), labelTargets(labels.data(), static_cast<int>(labels.size()))));
        pos += batch;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["threads"] = threads;
}
BENCHMARK(BM_DigitsTrainStep)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// What --log and the progress display add to an iteration: the log line (formatted, written and flushed), the
// curve's record of the loss, and the progress display's clock check (it draws at most ten times a second).
void BM_TrainingMonitorIteration(benchmark::State& state) {
    char logPath[] = "/tmp/vorn-bench-log-XXXXXX";
    int fd = mkstemp(logPath);
    if (fd >= 0) close(fd);
    TrainingMonitor monitor(logPath, false, 32, 1 << 30, true);
    int iteration = 0;
    for (auto _ : state) monitor.afterIteration(++iteration, 0.5f, "0.500000\n", 0.01f);
    unlink(logPath);
}
BENCHMARK(BM_TrainingMonitorIteration)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The same iteration in PyTorch (bench/digits_torch.py), one process per benchmark iteration.
void BM_TorchDigitsStep(benchmark::State& state) {
    int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : omp_get_num_procs();
    runTorchReference(state, "digits_torch.py", std::to_string(threads));
    state.counters["threads"] = threads;
}
BENCHMARK(BM_TorchDigitsStep)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(3);

}  // namespace
