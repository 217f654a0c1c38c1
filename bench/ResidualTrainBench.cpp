// One training iteration of a residual network of bottleneck stages (bench/residual_conf.xml: BTNK1, BTNK2,
// BTNK1, BTNK2, FC, SFMVEC; batch 32 of 3 x 64 x 64): forward, backward, clipped momentum update.
// BM_TorchResidualStep runs the same network and update rule in PyTorch (bench/residual_torch.py) side by
// side. Arg: threads (0 = every core).
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/TrainingLoop.h"
#include "config/Network.h"
#include "BenchData.h"
#include "TorchReference.h"

namespace {

constexpr int kBatch = 32;
constexpr int kImageFloats = 3 * 64 * 64;

struct ResidualSetup {
    ResidualSetup() {
        if (chdir(VORN_SOURCE_DIR "/bench") != 0) {
            fprintf(stderr, "bench/ is missing\n");
            exit(1);
        }
        // The start-up lines would mix with the benchmark table.
        FILE* saved = stdout;
        stdout = fopen("/dev/null", "w");
        mNetwork = buildNetwork("residual_conf.xml", 0);
        fclose(stdout);
        stdout = saved;
        mNetwork->mTask = NetType::kImageClassify;
        mImages = filled(static_cast<size_t>(kBatch) * kImageFloats, 7u);
        for (int k = 0; k < kBatch; ++k) mLabels.push_back(1 + k % 10);
    }
    Network* mNetwork = nullptr;
    std::vector<float> mImages;
    std::vector<int> mLabels;
};

ResidualSetup& setup() {
    static ResidualSetup residual;
    return residual;
}

void BM_ResidualTrainStep(benchmark::State& state) {
    ResidualSetup& r = setup();
    int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : omp_get_num_procs();
    omp_set_num_threads(threads);
    openblas_set_num_threads(threads);
    for (auto _ : state)
        benchmark::DoNotOptimize(trainStep(r.mNetwork, r.mImages.data(), labelTargets(r.mLabels.data(), kBatch)));
    state.SetItemsProcessed(state.iterations());
    state.counters["threads"] = threads;
}
BENCHMARK(BM_ResidualTrainStep)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same iteration in PyTorch (bench/residual_torch.py), one process per benchmark iteration.
void BM_TorchResidualStep(benchmark::State& state) {
    int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : omp_get_num_procs();
    runTorchReference(state, "residual_torch.py", std::to_string(threads));
    state.counters["threads"] = threads;
}
BENCHMARK(BM_TorchResidualStep)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
