/*
 * Backs the device memory interface with ordinary host memory, so that copies are plain memory
 * copies and mapping hands back the same pointer. Blocks from deviceAlloc go back through
 * deviceFree, while the scratch block belongs to a static owner and must not be freed by its
 * users.
 */
#include "backend/DeviceRuntime.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/Fatal.h"

namespace {
constexpr long long kDeviceAlign = 64;

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
}  // namespace

void* deviceAlloc(long long byteCount) {
    if (byteCount <= 0) return nullptr;
    // aligned_alloc wants a multiple of the alignment; the pages are not touched here, so a large region
    // costs nothing until it is used.
    void* p = nullptr;
    if (byteCount <= static_cast<long long>(SIZE_MAX / 2)) {
        // 100 bytes become 163 / 64 * 64 = 128.
        size_t rounded = static_cast<size_t>((byteCount + kDeviceAlign - 1) / kDeviceAlign * kDeviceAlign);
        p = aligned_alloc(static_cast<size_t>(kDeviceAlign), rounded);
    }
    if (p == nullptr) printf("CUDA Alloc memory error: %s\n", "out of memory");
    return p;
}

void deviceFree(void* ptr) { free(ptr); }

void deviceMemset(void* ptr, int byteOffset, long long byteCount) {
    if (ptr == nullptr || byteCount <= 0) return;
    memset(static_cast<char*>(ptr) + byteOffset, 0, static_cast<size_t>(byteCount));
}

void deviceCopyFromHost(float* dev, int offset, const float* host, long long count) {
    if (dev == nullptr || host == nullptr || count <= 0) return;
    // memcpy needs ranges that do not overlap; deviceCopyOnDevice is the copy that allows overlap.
    memcpy(dev + offset, host, static_cast<size_t>(count) * sizeof(float));
}

void deviceCopyToHost(float* host, const float* dev, int offset, long long count) {
    if (dev == nullptr || host == nullptr || count <= 0) return;
    memcpy(host, dev + offset, static_cast<size_t>(count) * sizeof(float));
}

void deviceCopyOnDevice(float* dst, int dstOffset, const float* src, int srcOffset, long long count) {
    if (dst == nullptr || src == nullptr || count <= 0) return;
    float* to = dst + dstOffset;
    const float* from = src + srcOffset;
    if (to == from) return;
    // Ranges of one array at different offsets may overlap.
    memmove(to, from, static_cast<size_t>(count) * sizeof(float));
}

float* mapToHost(float* ptr, int count) {
    (void)count;
    return ptr;
}

// Writes through the mapped pointer already landed in the array, so there is nothing to copy back.
void unmapFromHost(float* ptr, int count, float* mapped) {
    (void)ptr;
    (void)count;
    (void)mapped;
}

BackendStatus probeBackend() { return BackendStatus{true, ""}; }

void* routineScratch(long long bytes) {
    static std::unique_ptr<void, FreeDeleter> buffer;
    static long long capacity = 0;
    // Growing replaces the block without carrying its contents over, and pointers from earlier
    // calls then dangle. A smaller request gets the same block again, old values included, so two
    // scratch areas can't be held at once.
    if (bytes > capacity) {
        buffer.reset(hostAlloc(static_cast<size_t>(bytes)));
        capacity = bytes;
    }
    return buffer.get();
}
