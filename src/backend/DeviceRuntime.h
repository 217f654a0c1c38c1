#pragma once
// Device memory. This build has no GPU: memory type 0 ("GPU") is realised as 64-byte aligned host memory,
// copies are memory copies and mapping is the identity. A CUDA build supplies its own source for these
// functions, alongside its own sources for the backend routines (the element bodies in kernels/ serve both);
// nothing above the backend changes.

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
