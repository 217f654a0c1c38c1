// Pool and data-block costs on the hot path: one allocate/release pair with short and with longer lists,
// and the per-step block cycle (allocBlock then releaseBlock) of a layer tensor.
#include <benchmark/benchmark.h>

#include <vector>

#include "memory/DataBlock.h"
#include "memory/MemoryPool.h"

namespace {

// Leaves `ranges` allocated ranges with a free hole after every other one, so both lists hold about
// `ranges` / 2 nodes that each walk must pass.
void fragment(MemoryPool* pool, int ranges, std::vector<float*>& held) {
    for (int k = 0; k < ranges; ++k) held.push_back(poolAlloc(pool, 1000 + 100 * (k % 7)));
    for (int k = 0; k < ranges; k += 2) poolRelease(pool, held[static_cast<size_t>(k)]);
}

void BM_PoolPair(benchmark::State& state) {
    MemoryPool pool("Api pool CPU", 1, 0.001f);
    std::vector<float*> held;
    fragment(&pool, static_cast<int>(state.range(0)), held);
    for (auto _ : state) {
        float* p = poolAlloc(&pool, 4096);
        benchmark::DoNotOptimize(p);
        poolRelease(&pool, p);
    }
}
BENCHMARK(BM_PoolPair)->Arg(2)->Arg(16)->Arg(64)->Arg(256);

void BM_BlockCycle(benchmark::State& state) {
    MemoryPool mainPool("Main pool CPU", 1, 0.001f);
    MemoryPool backPool("Back pool CPU", 1, 0.001f);
    DataBlock block(64 * 32 * 32, &mainPool, &backPool);
    for (auto _ : state) {
        allocBlock(&block);
        benchmark::DoNotOptimize(block.mData);
        releaseBlock(&block);
    }
}
BENCHMARK(BM_BlockCycle);

}  // namespace
