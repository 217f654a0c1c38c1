#pragma once
// The host threading policy, in one place: only backend routine sources include it, through Launch.h.
// - A launch turns the two launch rules into an index range and runs an element body over it as a parallel
//   loop; small launches stay on the calling thread, and a launch made from inside a parallel region (one
//   image per thread) runs serially in that thread, so teams never nest.
// - A batch of images runs either side by side, one image per thread with single-threaded products, or one
//   image after another with threaded products (forEachImage).
#include <cblas.h>
#include <omp.h>

#include "backend/LaunchGeometry.h"

// Below this many elements a launch runs on the calling thread: thread start-up would cost more.
constexpr int kLaunchGrain = 32768;

// The loops every launch ends in: body(i) for i in [0, n), on the calling thread or shared out statically
// over the team. Each thread loops over its own copy of the body: through a reference the compiler has to
// assume that a store through a captured pointer may change the captures themselves, and it then reloads
// them for every element and leaves the loop scalar (the momentum step ran 4x slower that way).
template <class Index, class Body>
void serialFor(Index n, const Body& body) {
    const Body local = body;
    for (Index i = 0; i < n; ++i) local(i);
}

template <class Index, class Body>
void parallelFor(Index n, const Body& body) {
#pragma omp parallel
    {
        const Body local = body;
#pragma omp for schedule(static)
        for (Index i = 0; i < n; ++i) local(i);
    }
}

// Runs body(i) for every index the geometry covers that is below n. A geometry the runtime would refuse
// (no block or no thread) runs nothing.
template <class Body>
void runLaunch(LaunchGeometry g, int n, const Body& body) {
    if (g.mBlocks <= 0 || g.mThreads <= 0 || n <= 0) return;
    long long covered = static_cast<long long>(g.mBlocks) * g.mThreads;
    int end = covered < n ? static_cast<int>(covered) : n;
    if (end < kLaunchGrain || omp_in_parallel()) {
        serialFor(end, body);
        return;
    }
    parallelFor(end, body);
}

template <class Body>
void launchFitted(int n, const Body& body) { runLaunch(fittedLaunch(n), n, body); }

template <class Body>
void launchFixed(int n, const Body& body) { runLaunch(fixedLaunch(n), n, body); }

// Reduction grid: blocksPerChannel x channels blocks of 256 threads. On the host one body(x, c) call folds
// one whole block; elements is the number of values actually folded (channels * perChannel), so a grid of
// many short channels stays on the calling thread like any other small launch.
template <class Body>
void launchReductionGrid(int blocksPerChannel, int channels, long long elements, const Body& body) {
    if (blocksPerChannel <= 0 || channels <= 0) return;
    long long blocks = static_cast<long long>(blocksPerChannel) * channels;
    auto block = [=](long long b) {
        body(static_cast<int>(b % blocksPerChannel), static_cast<int>(b / blocksPerChannel));
    };
    if (elements < kLaunchGrain || omp_in_parallel()) {
        serialFor(blocks, block);
        return;
    }
    parallelFor(blocks, block);
}

// The grid without an element count: every block counted as a full 256-element stretch.
template <class Body>
void launchReductionGrid(int blocksPerChannel, int channels, const Body& body) {
    launchReductionGrid(blocksPerChannel, channels, 256LL * blocksPerChannel * channels, body);
}

// A reduction over the (blocksPerChannel, channels) grid into Tables partial tables (partial + k * channels *
// blocksPerChannel, entry c * blocksPerChannel + x). The host folds each block with blockBody(x, c), which
// writes its tables itself; a device launch instead computes the Tables values of element j of channel c in
// every thread with valueBody(c, j, values) and folds them in shared memory by the same tree.
template <int Tables, class BlockBody, class ValueBody>
void launchReduction(int blocksPerChannel, int channels, int perChannel, float* partial, const BlockBody& blockBody,
                     const ValueBody& valueBody) {
    (void)partial;
    (void)valueBody;
    launchReductionGrid(blocksPerChannel, channels, static_cast<long long>(channels) * perChannel, blockBody);
}

// Host-side loop for the host forms of the primitives (not a device launch): same grain and nesting rule.
template <class Body>
void hostParallelFor(int n, const Body& body) {
    if (n <= 0) return;
    if (n < kLaunchGrain || omp_in_parallel()) {
        serialFor(n, body);
        return;
    }
    parallelFor(n, body);
}

// Runs body(r) for each of `rows` rows (planes, channels, output rows) of rowLength elements each: the
// rows side by side when the launch as a whole is large enough, else on the calling thread. Bodies that
// walk a contiguous row keep their index arithmetic out of the inner loop.
template <class Body>
void launchRows(int rows, long long rowLength, const Body& body) {
    if (rows <= 0) return;
    if (static_cast<long long>(rows) * rowLength < kLaunchGrain || rows == 1 || omp_in_parallel()) {
        serialFor(rows, body);
        return;
    }
    parallelFor(rows, body);
}

// Threads that work on the n images of a batch side by side: 1 inside a parallel region, else as many as
// OpenMP offers, at most n. 1 means one image after another with threaded products.
inline int batchImageThreads(int n) {
    int threads = omp_in_parallel() ? 1 : omp_get_max_threads();
    return threads < n ? threads : n;
}

// Images processed side by side each call a single-threaded product: OpenBLAS's own threading is off for
// the region and back at the count in force before it (OpenMP's, which the thread policy set; OpenBLAS's own
// record of its count does not follow a CPU mask, and the OpenMP build sets OpenMP's count with it).
class SingleThreadedProducts {
public:
    SingleThreadedProducts() : mSaved(omp_get_max_threads()) { openblas_set_num_threads(1); }
    ~SingleThreadedProducts() {
        openblas_set_num_threads(mSaved);
        omp_set_num_threads(mSaved);
    }
    SingleThreadedProducts(const SingleThreadedProducts&) = delete;
    SingleThreadedProducts& operator=(const SingleThreadedProducts&) = delete;

    int savedThreads() const { return mSaved; }

private:
    int mSaved;
};

// Images [first, first + count) of n that member t of a team of `threads` takes under schedule(static):
// contiguous runs, the first n % threads members one image more.
inline void staticShare(int n, int threads, int t, int* first, int* count) {
    int base = n / threads, extra = n % threads;
    *first = t * base + (t < extra ? t : extra);
    *count = base + (t < extra ? 1 : 0);
}

// Runs image(i, slot) for each of the n images: side by side on `threads` threads (slot = the thread's
// buffers, single-threaded products) or, with threads <= 1, one image after another in slot 0. The region
// always starts the whole team, members past `threads` idle: libgomp ends the pool threads a smaller team
// leaves out and starts new ones for the next full team, so teams of changing sizes cost thread starts.
template <class ImageFn>
void forEachImage(int n, int threads, const ImageFn& image) {
    if (threads > 1) {
        SingleThreadedProducts singleThreaded;
        int team = singleThreaded.savedThreads() > threads ? singleThreaded.savedThreads() : threads;
#pragma omp parallel num_threads(team)
        {
            int members = omp_get_num_threads() < threads ? omp_get_num_threads() : threads;
            int t = omp_get_thread_num();
            if (t < members) {
                int first = 0, count = 0;
                staticShare(n, members, t, &first, &count);
                for (int i = first; i < first + count; ++i) image(i, t);
            }
        }
    } else {
        for (int i = 0; i < n; ++i) image(i, 0);
    }
}
