#include "backend/ArrayOps.h"

#include "backend/Launch.h"
#include "backend/kernels/ArrayKernels.h"

void arrayAdd(float* out, const float* a, const float* b, int n) {
    if (out == nullptr || a == nullptr || b == nullptr || n <= 0) return;
    launchFitted(n, [=] HOST_DEVICE(int i) { arrayAddElem(i, out, a, b); });
}

void arrayAddHost(float* out, const float* a, const float* b, int n) {
    if (out == nullptr || a == nullptr || b == nullptr || n <= 0) return;
    hostParallelFor(n, [=](int i) { arrayAddElem(i, out, a, b); });
}

void arraySub(float* out, const float* a, const float* b, int n) {
    if (out == nullptr || a == nullptr || b == nullptr || n <= 0) return;
    launchFitted(n, [=] HOST_DEVICE(int i) { arraySubElem(i, out, a, b); });
}

void arrayMul(float* out, const float* a, const float* b, int n) {
    launchFixed(n, [=] HOST_DEVICE(int i) { arrayMulElem(i, out, a, b); });
}

void arrayMulHost(float* out, const float* a, const float* b, int n) {
    hostParallelFor(n, [=](int i) { arrayMulElem(i, out, a, b); });
}

void arrayDiv(float* out, const float* a, const float* b, int n) {
    launchFixed(n, [=] HOST_DEVICE(int i) { arrayDivElem(i, out, a, b); });
}

void arrayScale(float* x, int n, float s) {
    launchFixed(n, [=] HOST_DEVICE(int i) { arrayScaleElem(i, x, x, s); });
}

void arrayFill(float* x, int n, float v) {
    launchFitted(n, [=] HOST_DEVICE(int i) { arrayFillElem(i, x, v); });
}

void arrayScaleHost(float* x, int n, float s) {
    hostParallelFor(n, [=](int i) { x[i] = s * x[i]; });
}

void scalarMinusArrayHost(float* out, const float* in, int n, float s) {
    hostParallelFor(n, [=](int i) { scalarMinusArrayElem(i, out, in, s); });
}
