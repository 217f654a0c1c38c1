#pragma once
// Element bodies of the plane windows (crop, expand) and of the fusion layer's sample segments.
#include "backend/HostDevice.h"

HOST_DEVICE inline void windowCopyElem(float* dstRow, const float* srcRow, int x) { dstRow[x] = srcRow[x]; }

HOST_DEVICE inline void windowZeroElem(float* dstRow, int x) { dstRow[x] = 0.0f; }

HOST_DEVICE inline void segmentAddElem(float* dst, const float* src, int k) { dst[k] = dst[k] + src[k]; }
