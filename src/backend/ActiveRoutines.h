#pragma once
// Activations over `count` floats; code as in kernels/ActiveKernels.h. The derivative reads the output y.

void activeCompY(float* y, const float* x, int code, int count);
void activeCompD(float* dx, const float* dy, const float* y, int code, int count);
