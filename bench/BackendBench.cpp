// Backend primitives against their raw baselines: matMul against cblas_sgemm on the same buffers, the
// element-wise primitives against memcpy of the same bytes, and one pool allocate/release pair.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <omp.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "backend/ArrayOps.h"
#include "backend/DeviceRuntime.h"
#include "backend/MatMul.h"
#include "backend/Reductions.h"
#include "backend/SgdMomentum.h"
#include "memory/MemoryPool.h"

namespace {

// Conv-like product shapes: {M, K, N}.
const int kShapes[][3] = {{1024, 576, 64}, {4096, 27, 16}, {256, 1152, 128}};

struct Matrices {
    Matrices(int M, int K, int N)
        : mA(static_cast<size_t>(M) * K), mB(static_cast<size_t>(K) * N), mC(static_cast<size_t>(M) * N) {
        for (size_t i = 0; i < mA.size(); ++i) mA[i] = static_cast<float>(i % 17) * 0.01f;
        for (size_t i = 0; i < mB.size(); ++i) mB[i] = static_cast<float>(i % 13) * 0.02f;
    }
    std::vector<float> mA, mB, mC;
};

void setProductCounters(benchmark::State& state, int M, int K, int N) {
    state.counters["GFLOPS"] = benchmark::Counter(2.0 * M * K * N * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
}

void BM_MatMul(benchmark::State& state) {
    const int* s = kShapes[state.range(0)];
    Matrices m(s[0], s[1], s[2]);
    for (auto _ : state) {
        matMul(m.mA.data(), m.mB.data(), m.mC.data(), s[0], s[1], s[2]);
        benchmark::DoNotOptimize(m.mC.data());
    }
    setProductCounters(state, s[0], s[1], s[2]);
}

void BM_RawSgemm(benchmark::State& state) {
    const int* s = kShapes[state.range(0)];
    Matrices m(s[0], s[1], s[2]);
    for (auto _ : state) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, s[0], s[2], s[1], 1.0f, m.mA.data(), s[1], m.mB.data(),
                    s[2], 0.0f, m.mC.data(), s[2]);
        benchmark::DoNotOptimize(m.mC.data());
    }
    setProductCounters(state, s[0], s[1], s[2]);
}

BENCHMARK(BM_MatMul)->DenseRange(0, 2)->UseRealTime();
BENCHMARK(BM_RawSgemm)->DenseRange(0, 2)->UseRealTime();

const int kBigN = 16 * 1024 * 1024;

// Device-type arrays (64-byte aligned), touched once so page faults stay out of the timing.
struct BigArrays {
    BigArrays() {
        for (float*& p : mP) {
            p = static_cast<float*>(deviceAlloc(static_cast<long long>(kBigN) * 4));
            for (int i = 0; i < kBigN; ++i) p[i] = 1.0f;
        }
    }
    ~BigArrays() {
        for (float* p : mP) deviceFree(p);
    }
    float* mP[3];
};

BigArrays& bigArrays() {
    static BigArrays arrays;
    return arrays;
}

// Bytes moved per element: add reads two arrays and writes one, scale reads and writes one.
void setBytes(benchmark::State& state, int bytesPerElement) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBigN * bytesPerElement);
}

void BM_ArrayAdd16M(benchmark::State& state) {
    BigArrays& a = bigArrays();
    for (auto _ : state) {
        arrayAdd(a.mP[2], a.mP[0], a.mP[1], kBigN);
        benchmark::ClobberMemory();
    }
    setBytes(state, 12);
}

void BM_ArrayAddInPlace16M(benchmark::State& state) {
    BigArrays& a = bigArrays();
    for (auto _ : state) {
        arrayAdd(a.mP[0], a.mP[0], a.mP[1], kBigN);
        benchmark::ClobberMemory();
    }
    setBytes(state, 12);
}

void BM_ArrayScale16M(benchmark::State& state) {
    BigArrays& a = bigArrays();
    for (auto _ : state) {
        arrayScale(a.mP[0], kBigN, 1.0f);
        benchmark::ClobberMemory();
    }
    setBytes(state, 8);
}

// memcpy of the same 64 MB array: reads one array and writes one.
void BM_Memcpy16M(benchmark::State& state) {
    BigArrays& a = bigArrays();
    for (auto _ : state) {
        memcpy(a.mP[2], a.mP[0], static_cast<size_t>(kBigN) * 4);
        benchmark::ClobberMemory();
    }
    setBytes(state, 8);
}

// The same copy split over all cores, one contiguous chunk per thread.
void BM_MemcpyAllCores16M(benchmark::State& state) {
    BigArrays& a = bigArrays();
    for (auto _ : state) {
#pragma omp parallel
        {
            long long threads = omp_get_num_threads();
            long long me = omp_get_thread_num();
            long long begin = kBigN * me / threads;
            long long end = kBigN * (me + 1) / threads;
            memcpy(a.mP[2] + begin, a.mP[0] + begin, static_cast<size_t>(end - begin) * 4);
        }
        benchmark::ClobberMemory();
    }
    setBytes(state, 8);
}

void BM_VectorSum16M(benchmark::State& state) {
    BigArrays& a = bigArrays();
    std::vector<float> scratch(static_cast<size_t>((kBigN + 255) / 256));
    for (auto _ : state) benchmark::DoNotOptimize(vectorSum(a.mP[0], kBigN, scratch.data()));
    setBytes(state, 4);
}

void BM_SgdStep16M(benchmark::State& state) {
    BigArrays& a = bigArrays();
    for (auto _ : state) {
        sgdMomentumStep(a.mP[0], a.mP[1], a.mP[2], 0.0f, 0.0f, 0.0f, kBigN);
        benchmark::ClobberMemory();
    }
    setBytes(state, 20);
}

BENCHMARK(BM_ArrayAdd16M)->UseRealTime();
BENCHMARK(BM_ArrayAddInPlace16M)->UseRealTime();
BENCHMARK(BM_ArrayScale16M)->UseRealTime();
BENCHMARK(BM_Memcpy16M)->UseRealTime();
BENCHMARK(BM_MemcpyAllCores16M)->UseRealTime();
BENCHMARK(BM_VectorSum16M)->UseRealTime();
BENCHMARK(BM_SgdStep16M)->UseRealTime();

// One allocate/release pair on a pool whose lists hold a few ranges, as in a training iteration.
void BM_PoolAllocRelease(benchmark::State& state) {
    MemoryPool pool("Api pool CPU", 1, 0.001f);
    std::vector<float*> held;
    for (int k = 0; k < 8; ++k) held.push_back(poolAlloc(&pool, 1000 + 100 * k));
    for (int k = 0; k < 8; k += 2) poolRelease(&pool, held[static_cast<size_t>(k)]);
    for (auto _ : state) {
        float* p = poolAlloc(&pool, 4096);
        benchmark::DoNotOptimize(p);
        poolRelease(&pool, p);
    }
}
BENCHMARK(BM_PoolAllocRelease);

}  // namespace
