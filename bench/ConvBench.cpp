// One forward + backward (input delta and weight gradient) of a 3x3 convolution, 64 -> 64 channels, 32 x 32
// maps, pad 1, batch 32: vorn's ConvLayer, PyTorch on the CPU (bench/conv_torch.py, run through
// /usr/bin/python3), and raw cblas_sgemm on the three product shapes the layer uses per image. Each is run
// single-threaded and with every core; the GFLOP/s counters count the three products (2*M*N*K each, per
// image), so vorn's rate against sgemm's is the share of time the layer spends in products.
//
// OpenBLAS chooses its kernels from the CPU model it recognises at load time; on a CPU it does not know it
// falls back to its generic SSE3 kernels ("Prescott", several times slower). The context line
// "openblas_core" shows the choice; OPENBLAS_CORETYPE (for example SkylakeX or Haswell) in the environment
// overrides it.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "layers/basic/ConvLayer.h"
#include "memory/DataBlock.h"
#include "memory/MemoryPool.h"
#include "BenchData.h"
#include "TorchReference.h"

namespace {

constexpr int kN = 32, kC = 64, kHW = 32, kK = 3;
constexpr double kProductFlops = 2.0 * kC * (kC * kK * kK) * (kHW * kHW);  // one product of one image
constexpr double kStepFlops = 3.0 * kN * kProductFlops;

// The cores this process may run on (the affinity mask, so taskset narrows it).
int allCores() { return omp_get_num_procs(); }

void setThreads(int threads) {
    omp_set_num_threads(threads);
    openblas_set_num_threads(threads);
}

void BM_VornConv(benchmark::State& state) {
    int threads = static_cast<int>(state.range(0));
    setThreads(threads);
    const float poolFloats = 6.0e7f;
    MemoryPool api("API pool", 1, poolFloats / 1.024e9f);
    MemoryPool main("Main pool", 1, poolFloats / 1.024e9f);
    MemoryPool back("Back pool", 1, poolFloats / 1.024e9f);
    ConvLayer layer(ConvKind::Conv, 1, 1, 1, 0, kC, kK, UpdateParams{0.f, 0.9f, 0.01f, 1.f, 0});
    layer.mApiPool = &api;
    layer.mMainPool = &main;
    layer.mBackPool = &back;
    layer.setInputShape(kN, kC, kHW, kHW);
    layer.initLayer();
    int count = kN * kC * kHW * kHW;
    // Input and output delta live in pool blocks that each step shares, as a neighbour layer's would.
    DataBlock x(count, &main, &back), dy(count, &main, &back);
    allocBlock(&x);
    allocBlock(&dy);
    std::vector<float> xs = filled(count, 1u), dys = filled(count, 2u);
    copyFloats(x.mData, 1, 0, xs.data(), 1, 0, count);
    copyFloats(dy.mData, 1, 0, dys.data(), 1, 0, count);
    for (auto _ : state) {
        shareBlock(layer.mInput[0].mBlock, &x);
        layer.forward();
        layer.freeForwardBuf();
        shareBlock(layer.mOutDelta[0].mBlock, &dy);
        layer.backward();
        layer.freeBackwardBuf();
        releaseBlock(layer.mWeightGrad->mBlock);
    }
    state.counters["GFLOP/s"] = benchmark::Counter(kStepFlops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
    setThreads(allCores());
}

// The three products of one image, over the whole batch: Y = Wmᵀ * cols (64 x 1024, inner 576);
// dcols = Wm * dY (576 x 1024, inner 64); G2 += cols * dYᵀ (576 x 64, inner 1024).
void BM_Sgemm(benchmark::State& state) {
    int threads = static_cast<int>(state.range(0));
    setThreads(threads);
    const int rows = kC * kK * kK, hw = kHW * kHW;
    std::vector<float> wm = filled(static_cast<size_t>(rows) * kC, 3u);
    std::vector<std::vector<float>> cols(threads), dcols(threads), g2(threads);
    for (int t = 0; t < threads; ++t) {
        cols[t] = filled(static_cast<size_t>(rows) * hw, 4u + t);
        dcols[t].resize(static_cast<size_t>(rows) * hw);
        g2[t].resize(static_cast<size_t>(rows) * kC);
    }
    std::vector<float> y(static_cast<size_t>(kN) * kC * hw), dy = filled(static_cast<size_t>(kN) * kC * hw, 5u);
    for (auto _ : state) {
        openblas_set_num_threads(1);
#pragma omp parallel for num_threads(threads) schedule(static)
        for (int i = 0; i < kN; ++i) {
            int t = omp_get_thread_num();
            float* yi = y.data() + static_cast<size_t>(i) * kC * hw;
            const float* dyi = dy.data() + static_cast<size_t>(i) * kC * hw;
            cblas_sgemm(CblasRowMajor, CblasTrans, CblasNoTrans, kC, hw, rows, 1.f, wm.data(), kC, cols[t].data(), hw,
                        0.f, yi, hw);
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, hw, kC, 1.f, wm.data(), kC, dyi, hw, 0.f,
                        dcols[t].data(), hw);
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, kC, hw, 1.f, cols[t].data(), hw, dyi, hw, 1.f,
                        g2[t].data(), kC);
        }
        benchmark::DoNotOptimize(y.data());
        benchmark::DoNotOptimize(g2[0].data());
    }
    state.counters["GFLOP/s"] = benchmark::Counter(kStepFlops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
    setThreads(allCores());
}

// PyTorch runs in its own process; its mean time per step is reported as this benchmark's manual time.
void BM_TorchConv(benchmark::State& state) {
    runTorchReference(state, "conv_torch.py", std::to_string(state.range(0)) + " 10");
    state.counters["GFLOP/s"] = benchmark::Counter(kStepFlops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

const bool kContext = [] {
    benchmark::AddCustomContext("openblas_core", openblas_get_corename());
    return true;
}();

}  // namespace

BENCHMARK(BM_VornConv)->Arg(1)->Arg(allCores())->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sgemm)->Arg(1)->Arg(allCores())->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TorchConv)->Arg(1)->Arg(allCores())->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
