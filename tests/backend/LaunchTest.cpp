#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>
#include <set>
#include <vector>

#include "backend/Launch.h"

namespace {

struct LaunchCase {
    int mN, mBlocks, mThreads;
};

void expectGeometries(LaunchGeometry (*geometry)(int), const std::vector<LaunchCase>& cases) {
    for (const LaunchCase& t : cases) {
        SCOPED_TRACE(t.mN);
        LaunchGeometry g = geometry(t.mN);
        EXPECT_EQ(g.mBlocks, t.mBlocks);
        EXPECT_EQ(g.mThreads, t.mThreads);
    }
}

TEST(LaunchTest, FittedGeometry) {
    const std::vector<LaunchCase> kFitted = {{1, 1, 1},     {255, 1, 255}, {256, 1, 256}, {257, 2, 256},
                                             {512, 2, 256}, {513, 3, 256}, {0, 1, 0},     {-5, 1, -5}};
    expectGeometries(fittedLaunch, kFitted);
}

TEST(LaunchTest, FixedGeometry) {
    const std::vector<LaunchCase> kFixed = {{1, 1, 256}, {255, 1, 256}, {256, 1, 256}, {257, 2, 256},
                                            {0, 0, 256}, {-1, 0, 256},  {-300, 0, 256}};
    expectGeometries(fixedLaunch, kFixed);
}

// Every index below n is visited exactly once, on the serial and on the parallel path.
TEST(LaunchTest, EachIndexOnce) {
    const int kSizes[] = {1, 255, 256, 257, kLaunchGrain - 1, kLaunchGrain, 3 * kLaunchGrain + 7};
    for (int n : kSizes) {
        SCOPED_TRACE(n);
        std::vector<int> hitsFitted(n + 300, 0), hitsFixed(n + 300, 0);
        int* f = hitsFitted.data();
        int* x = hitsFixed.data();
        launchFitted(n, [=](int i) { f[i] += 1; });
        launchFixed(n, [=](int i) { x[i] += 1; });
        for (int i = 0; i < n + 300; ++i) {
            ASSERT_EQ(hitsFitted[i], i < n ? 1 : 0) << i;
            ASSERT_EQ(hitsFixed[i], i < n ? 1 : 0) << i;
        }
    }
}

TEST(LaunchTest, RefusedLaunchRunsNothing) {
    int calls = 0;
    int* c = &calls;
    for (int n : {0, -1, -256}) {
        launchFitted(n, [=](int) { *c += 1; });
        launchFixed(n, [=](int) { *c += 1; });
    }
    runLaunch(LaunchGeometry{0, 256}, 10, [=](int) { *c += 1; });
    runLaunch(LaunchGeometry{2, 0}, 10, [=](int) { *c += 1; });
    EXPECT_EQ(calls, 0);
}

TEST(LaunchTest, ReductionGridVisitsEveryBlock) {
    struct GridCase {
        int mBlocks, mChannels;
    };
    const GridCase kGrids[] = {{1, 1}, {3, 2}, {1, 70}, {130, 3}, {0, 4}, {4, 0}};
    for (const GridCase& t : kGrids) {
        SCOPED_TRACE(t.mBlocks * 1000 + t.mChannels);
        std::vector<int> hits(static_cast<size_t>(t.mBlocks > 0 && t.mChannels > 0 ? t.mBlocks * t.mChannels : 1), 0);
        int* h = hits.data();
        int bpc = t.mBlocks;
        launchReductionGrid(t.mBlocks, t.mChannels, [=](int x, int c) { h[c * bpc + x] += 1; });
        int expected = t.mBlocks > 0 && t.mChannels > 0 ? 1 : 0;
        for (int v : hits) EXPECT_EQ(v, expected);
    }
}

TEST(LaunchTest, NestedLaunchStaysOnItsThread) {
    const int n = 4 * kLaunchGrain;
    std::vector<int> owner(static_cast<size_t>(n) * 2, -1);
    int* o = owner.data();
#pragma omp parallel for num_threads(2)
    for (int part = 0; part < 2; ++part) {
        int me = omp_get_thread_num();
        launchFitted(n, [=](int i) { o[part * n + i] = me == omp_get_thread_num() ? 1 : 0; });
    }
    for (int v : owner) ASSERT_EQ(v, 1);
}

TEST(LaunchTest, BatchThreadsNeverExceedTheImagesNorNest) {
    EXPECT_EQ(batchImageThreads(1), 1);
    EXPECT_LE(batchImageThreads(1000), omp_get_max_threads());
    EXPECT_EQ(batchImageThreads(1000), omp_get_max_threads() < 1000 ? omp_get_max_threads() : 1000);
    int inside = -1;
#pragma omp parallel num_threads(2)
    {
#pragma omp single
        inside = batchImageThreads(1000);
    }
    EXPECT_EQ(inside, 1);
}

// Every image runs once; side by side each on a slot below the thread count, with products single-threaded
// for the region; one thread runs every image in slot 0.
TEST(LaunchTest, ForEachImageVisitsEveryImageOnItsSlot) {
    const int n = 37;
    const int savedBlasThreads = openblas_get_num_threads();
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        std::vector<int> slotOf(n, -1), blasThreads(n, -1);
        forEachImage(n, threads, [&](int i, int slot) {
            slotOf[static_cast<size_t>(i)] = slot;
            blasThreads[static_cast<size_t>(i)] = openblas_get_num_threads();
        });
        for (int i = 0; i < n; ++i) {
            EXPECT_GE(slotOf[static_cast<size_t>(i)], 0) << i;
            EXPECT_LT(slotOf[static_cast<size_t>(i)], threads) << i;
            EXPECT_EQ(blasThreads[static_cast<size_t>(i)], threads > 1 ? 1 : savedBlasThreads) << i;
        }
    }
}

// Sets OpenMP's and OpenBLAS's count for a test and puts back what was in force.
struct ScopedThreadCount {
    explicit ScopedThreadCount(int threads) : mSaved(omp_get_max_threads()) {
        openblas_set_num_threads(threads);
        omp_set_num_threads(threads);
    }
    ~ScopedThreadCount() {
        openblas_set_num_threads(mSaved);
        omp_set_num_threads(mSaved);
    }
    int mSaved;
};

// Slot t takes the images schedule(static) gives member t of a team of `threads`: contiguous runs, the
// first n % threads slots one image more; also when the batch has fewer images than threads.
TEST(LaunchTest, ForEachImageSharesLikeAStaticSchedule) {
    struct Case {
        int mN, mThreads;
        std::vector<int> mSlots;
    };
    const Case cases[] = {{7, 3, {0, 0, 0, 1, 1, 2, 2}}, {4, 4, {0, 1, 2, 3}}, {2, 3, {0, 1}}, {6, 2, {0, 0, 0, 1, 1, 1}}};
    ScopedThreadCount four(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mN);
        std::vector<int> slotOf(static_cast<size_t>(c.mN), -1);
        forEachImage(c.mN, c.mThreads, [&](int i, int slot) { slotOf[static_cast<size_t>(i)] = slot; });
        EXPECT_EQ(slotOf, c.mSlots);
    }
}

// After the region OpenMP and OpenBLAS both run the count that was in force before it (OpenMP's), also
// when OpenBLAS's own record differs, as it does under a CPU mask, which it does not see.
TEST(LaunchTest, ForEachImageRestoresTheCountInForce) {
    ScopedThreadCount five(5);
    omp_set_num_threads(3);
    forEachImage(8, 2, [](int, int) {});
    EXPECT_EQ(omp_get_max_threads(), 3);
    EXPECT_EQ(openblas_get_num_threads(), 3);
}

// Teams of one size only: images side by side on fewer threads than the team (a batch of two images, say)
// between full-team loops start no new threads, where a smaller team would make libgomp end the members
// it leaves out and start new ones for the next full team.
TEST(LaunchTest, NarrowImageRegionsStartNoNewThreads) {
    ScopedThreadCount four(4);
    std::mutex lock;
    std::set<long> threadIds;
    auto note = [&] {
        std::lock_guard<std::mutex> guard(lock);
        threadIds.insert(static_cast<long>(gettid()));
    };
    for (int round = 0; round < 10; ++round) {
        forEachImage(2, 2, [&](int, int) { note(); });
        hostParallelFor(kLaunchGrain * 4, [&](int i) {
            if (i % kLaunchGrain == 0) note();
        });
    }
    EXPECT_LE(threadIds.size(), 4u);
}

}  // namespace
