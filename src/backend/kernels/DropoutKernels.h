#pragma once
// Element bodies of channel dropout. The per-channel factor comes in as an argument: mask[c] / keepProb in
// the forward pass, mask[c] alone in the backward pass.
#include "backend/HostDevice.h"

HOST_DEVICE inline void dropoutCompYElem(float* y, const float* x, float factor, int i) { y[i] = x[i] * factor; }

HOST_DEVICE inline void dropoutCompDElem(float* dx, const float* dy, float mask, int i) { dx[i] = dy[i] * mask; }
