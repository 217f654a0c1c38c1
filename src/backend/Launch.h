#pragma once
// The launches of the backend routines: the host threading policy (HostLaunch.h) in a host build, kernel
// launches on the device (cuda/DeviceLaunch.cuh) where nvcc compiles the routine sources. Both offer the
// same templates, so one routine source serves both builds; element bodies passed to a launch are
// `[=] HOST_DEVICE (...)` lambdas.
#ifdef __CUDACC__
#include "backend/cuda/DeviceLaunch.cuh"
#else
#include "backend/HostLaunch.h"
#endif
