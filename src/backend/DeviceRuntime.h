#pragma once
// Device memory. The host build has no GPU: memory type 0 ("GPU") is realised as 64-byte aligned host
// memory, copies are memory copies and mapping is the identity (DeviceRuntime.cpp). The GPU build
// (cuda/DeviceRuntime.cu) realises it as CUDA managed memory, so the same pointer serves host and device
// code; nothing above the backend changes.
#include <string>

// Count <= 0: null and nothing allocated. Failure: "CUDA Alloc memory error: %s\n" and null. Not cleared.
void* deviceAlloc(long long byteCount);
void deviceFree(void* ptr);  // null is ignored
// Zeroes byteCount bytes from ptr + byteOffset; nothing when ptr is null or byteCount <= 0.
void deviceMemset(void* ptr, int byteOffset, long long byteCount);
// Float offsets and counts; nothing happens with a null pointer or count <= 0.
void deviceCopyFromHost(float* dev, int offset, const float* host, long long count);
void deviceCopyToHost(float* host, const float* dev, int offset, long long count);
// Also skipped when both locations (offsets applied) are the same address.
void deviceCopyOnDevice(float* dst, int dstOffset, const float* src, int srcOffset, long long count);
// Host access to a device array; with managed memory the pointer itself.
float* mapToHost(float* ptr, int count);
void unmapFromHost(float* ptr, int count, float* mapped);

// The backend this binary computes on: the GPU build names its device for the start-up line on standard
// error (the host build has nothing to announce: empty text), or says why no usable device was found
// (mUsable false).
struct BackendStatus {
    bool mUsable;
    std::string mText;
};
BackendStatus probeBackend();

// Device-accessible scratch private to one backend routine call (at least `bytes` bytes, not cleared): kept
// by the runtime from call to call and grown when a call needs more. Only the training thread calls it, and
// the pointer is valid until the next call.
void* routineScratch(long long bytes);
