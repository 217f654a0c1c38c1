#include "backend/DeviceRuntime.h"

#include <cuda_runtime.h>
#include <cudnn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "backend/cuda/DeviceOwner.cuh"
#include "base/Fatal.h"

namespace {
// The oldest devices this build has machine code for (PTX serves the newer ones).
constexpr int kLowestComputeCapability = 75;

std::string versionText(int version) {
    return std::to_string(version / 1000) + "." + std::to_string(version % 1000 / 10);
}

// Whether [a, a + count) and [b, b + count) share a float.
bool overlaps(const float* a, const float* b, long long count) { return a < b + count && b < a + count; }
}  // namespace

void* deviceAlloc(long long byteCount) {
    if (byteCount <= 0) return nullptr;
    void* p = nullptr;
    cudaError_t status = cudaMallocManaged(&p, static_cast<size_t>(byteCount), cudaMemAttachGlobal);
    if (status != cudaSuccess) {
        printf("CUDA Alloc memory error: %s\n", cudaGetErrorString(status));
        return nullptr;
    }
    return p;
}

void deviceFree(void* ptr) {
    if (ptr != nullptr) cudaFree(ptr);
}

// Each operation waits for the device, so host code may read the result at once.
void deviceMemset(void* ptr, int byteOffset, long long byteCount) {
    if (ptr == nullptr || byteCount <= 0) return;
    cudaMemset(static_cast<char*>(ptr) + byteOffset, 0, static_cast<size_t>(byteCount));
    cudaDeviceSynchronize();
}

void deviceCopyFromHost(float* dev, int offset, const float* host, long long count) {
    if (dev == nullptr || host == nullptr || count <= 0) return;
    cudaMemcpy(dev + offset, host, static_cast<size_t>(count) * sizeof(float), cudaMemcpyDefault);
}

void deviceCopyToHost(float* host, const float* dev, int offset, long long count) {
    if (dev == nullptr || host == nullptr || count <= 0) return;
    cudaMemcpy(host, dev + offset, static_cast<size_t>(count) * sizeof(float), cudaMemcpyDefault);
}

void deviceCopyOnDevice(float* dst, int dstOffset, const float* src, int srcOffset, long long count) {
    if (dst == nullptr || src == nullptr || count <= 0) return;
    float* to = dst + dstOffset;
    const float* from = src + srcOffset;
    if (to == from) return;
    if (!overlaps(to, from, count)) {
        cudaMemcpy(to, from, static_cast<size_t>(count) * sizeof(float), cudaMemcpyDefault);
        return;
    }
    // Ranges of one array at different offsets may overlap, which cudaMemcpy does not allow: managed memory
    // moves on the host once the device is idle.
    cudaDeviceSynchronize();
    memmove(to, from, static_cast<size_t>(count) * sizeof(float));
}

// Managed memory: the pointer itself, once no kernel runs.
float* mapToHost(float* ptr, int count) {
    (void)count;
    cudaDeviceSynchronize();
    return ptr;
}

void unmapFromHost(float* ptr, int count, float* mapped) {
    (void)ptr;
    (void)count;
    (void)mapped;
}

BackendStatus probeBackend() {
    int devices = 0;
    cudaError_t status = cudaGetDeviceCount(&devices);
    if (status != cudaSuccess || devices == 0) {
        std::string why = status != cudaSuccess ? cudaGetErrorString(status) : "no device found";
        return BackendStatus{false, "This vorn is the GPU build and finds no usable CUDA device (" + why +
                                        "): run it on a machine with an NVIDIA GPU, or use the host build"};
    }
    int device = 0;
    cudaGetDevice(&device);
    cudaDeviceProp prop;
    if (cudaGetDeviceProperties(&prop, device) != cudaSuccess)
        return BackendStatus{false, "This vorn is the GPU build and cannot read CUDA device " +
                                        std::to_string(device) + "'s properties"};
    const std::string name = "CUDA device " + std::to_string(device) + " (" + prop.name + ", compute " +
                             std::to_string(prop.major) + "." + std::to_string(prop.minor) + ")";
    if (prop.major * 10 + prop.minor < kLowestComputeCapability)
        return BackendStatus{false, "This vorn is the GPU build and needs compute capability 7.5 or newer: " + name};
    if (prop.managedMemory == 0)
        return BackendStatus{false, "This vorn is the GPU build and needs managed memory, which " + name +
                                        " does not offer"};
    int runtime = 0;
    cudaRuntimeGetVersion(&runtime);
    char memory[32];
    snprintf(memory, sizeof memory, "%.1f GB", static_cast<double>(prop.totalGlobalMem) / 1e9);
    return BackendStatus{true, "Backend: CUDA " + versionText(runtime) + ", cuDNN " +
                                   std::to_string(cudnnGetVersion()) + ", " + name + ", " + memory};
}

void* GrowingDeviceBuffer::reserve(long long bytes) {
    if (bytes <= mBytes) return mMemory.get();
    mMemory.reset();
    mBytes = 0;
    void* p = nullptr;
    cudaError_t status = cudaMallocManaged(&p, static_cast<size_t>(bytes), cudaMemAttachGlobal);
    if (status != cudaSuccess) fatalError("CUDA Alloc memory error: %s\n", cudaGetErrorString(status));
    mMemory.reset(p);
    mBytes = bytes;
    return p;
}

void* routineScratch(long long bytes) {
    static GrowingDeviceBuffer buffer;
    return buffer.reserve(bytes);
}
