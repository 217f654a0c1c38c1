#pragma once
// Owners of the GPU build's device resources: each gives its resource back when it goes out of scope, on
// every path.
#include <cuda_runtime.h>

#include <memory>

struct DeviceMemoryDeleter {
    void operator()(void* p) const {
        if (p != nullptr) cudaFree(p);
    }
};

// Device (managed) memory from cudaMallocManaged.
using DeviceMemory = std::unique_ptr<void, DeviceMemoryDeleter>;

// Managed memory of at least `bytes` bytes that grows when asked for more (its content is then lost); the
// storage of the routine scratch and of library workspaces.
class GrowingDeviceBuffer {
public:
    void* reserve(long long bytes);

private:
    DeviceMemory mMemory;
    long long mBytes = 0;
};
