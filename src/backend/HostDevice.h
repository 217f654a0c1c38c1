#pragma once
// Marks the per-element kernel bodies that serve both a host launch and a device launch.
#ifdef __CUDACC__
#define HOST_DEVICE __host__ __device__
#else
#define HOST_DEVICE
#endif
