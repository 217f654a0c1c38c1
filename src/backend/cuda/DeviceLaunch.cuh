#pragma once
// The launches of the GPU build: the same templates as HostLaunch.h, realised as kernel launches on the
// default stream. Every launch ends with a device-wide wait (also when the runtime refused it), so host
// code may read the results, in managed memory, as soon as the routine returns. Element bodies are
// `[=] HOST_DEVICE (...)` lambdas: they capture pointers and sizes by value and run in every thread.
#include <cuda_runtime.h>

#include "backend/LaunchGeometry.h"

constexpr int kDeviceReduceBlock = 256;

// One thread per element: index = block index * block size + thread index, nothing at index >= n.
template <class Body>
__global__ void elementKernel(int n, Body body) {
    int i = static_cast<int>(blockIdx.x) * static_cast<int>(blockDim.x) + static_cast<int>(threadIdx.x);
    if (i < n) body(i);
}

template <class Body>
void runLaunch(LaunchGeometry g, int n, const Body& body) {
    if (g.mBlocks > 0 && g.mThreads > 0) elementKernel<<<g.mBlocks, g.mThreads>>>(n, body);
    cudaDeviceSynchronize();
}

template <class Body>
void launchFitted(int n, const Body& body) { runLaunch(fittedLaunch(n), n, body); }

template <class Body>
void launchFixed(int n, const Body& body) { runLaunch(fixedLaunch(n), n, body); }

// Bodies that walk one whole row (plane, channel, output row): one thread per row, fixed launch.
template <class Body>
void launchRows(int rows, long long rowLength, const Body& body) {
    (void)rowLength;
    runLaunch(fixedLaunch(rows), rows, body);
}

// Block (x, c) of the (blocksPerChannel, channels) grid, thread t: element j = x * 256 + t of channel c gives
// Tables values (0 past the channel's perChannel elements) into shared slots; the tree s = 128, 64, ..., 1
// sets slot[t] = slot[t + s] + slot[t] with a barrier after each step, and thread 0 writes slot 0 of each
// table. The same sums, in the same order, as the host's block bodies.
template <int Tables, class ValueBody>
__global__ void reductionTreeKernel(float* partial, long long tableFloats, int perChannel, ValueBody valueBody) {
    __shared__ float slot[Tables][kDeviceReduceBlock];
    const int t = static_cast<int>(threadIdx.x);
    const int x = static_cast<int>(blockIdx.x);
    const int c = static_cast<int>(blockIdx.y);
    const int j = x * kDeviceReduceBlock + t;
    float values[Tables];
    for (int k = 0; k < Tables; ++k) values[k] = 0.0f;
    if (j < perChannel) valueBody(c, j, values);
    for (int k = 0; k < Tables; ++k) slot[k][t] = values[k];
    __syncthreads();
    for (int s = kDeviceReduceBlock / 2; s >= 1; s /= 2) {
        if (t < s) {
            for (int k = 0; k < Tables; ++k) slot[k][t] = slot[k][t + s] + slot[k][t];
        }
        __syncthreads();
    }
    if (t != 0) return;
    const long long at = static_cast<long long>(c) * gridDim.x + x;
    for (int k = 0; k < Tables; ++k) partial[k * tableFloats + at] = slot[k][0];
}

// The host form's blockBody (a whole block in one call, with its stretch on the stack) is not for the device.
template <int Tables, class BlockBody, class ValueBody>
void launchReduction(int blocksPerChannel, int channels, int perChannel, float* partial, const BlockBody& blockBody,
                     const ValueBody& valueBody) {
    (void)blockBody;
    if (blocksPerChannel > 0 && channels > 0) {
        dim3 grid(static_cast<unsigned>(blocksPerChannel), static_cast<unsigned>(channels));
        long long tableFloats = static_cast<long long>(blocksPerChannel) * channels;
        reductionTreeKernel<Tables><<<grid, kDeviceReduceBlock>>>(partial, tableFloats, perChannel, valueBody);
    }
    cudaDeviceSynchronize();
}

// Reduction grid: block (x, c) of the (blocksPerChannel, channels) grid folds its whole stretch in one
// thread with body(x, c), as on the host (used for arrays in channel blocks, which device arrays never are).
template <class Body>
__global__ void reductionGridKernel(Body body) {
    body(static_cast<int>(blockIdx.x), static_cast<int>(blockIdx.y));
}

template <class Body>
void launchReductionGrid(int blocksPerChannel, int channels, long long elements, const Body& body) {
    (void)elements;
    if (blocksPerChannel > 0 && channels > 0) {
        dim3 grid(static_cast<unsigned>(blocksPerChannel), static_cast<unsigned>(channels));
        reductionGridKernel<<<grid, 1>>>(body);
    }
    cudaDeviceSynchronize();
}

// Host forms of the primitives (host memory, or managed memory after the last wait): a host loop.
template <class Body>
void hostParallelFor(int n, const Body& body) {
    if (n <= 0) return;
#pragma omp parallel for schedule(static) if (n >= 32768)
    for (int i = 0; i < n; ++i) body(i);
}

// The device works on one image after another; its launches are the parallelism.
inline int batchImageThreads(int n) { return n < 1 ? n : 1; }

template <class ImageFn>
void forEachImage(int n, int threads, const ImageFn& image) {
    (void)threads;
    for (int i = 0; i < n; ++i) image(i, 0);
}
