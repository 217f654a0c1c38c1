#pragma once
// Element bodies of the activation layer. Codes: 0 SIGMOD (logistic), 1 RELU, 2 LRELU (slope 0.01), 3 TANH.
// The derivative is taken from the output y, not from the input.
#include <math.h>

#include "backend/HostDevice.h"

constexpr int kActiveSigmoid = 0;
constexpr int kActiveRelu = 1;
constexpr int kActiveLeakyRelu = 2;
constexpr int kActiveTanh = 3;
// No activation: for routines that may apply one after their own result.
constexpr int kNoActive = -1;

HOST_DEVICE inline float activeValue(float x, int code) {
    if (code == kActiveSigmoid) return 1.0f / (1.0f + expf(-x));  // x far below 0: 1 / inf = 0
    if (code == kActiveLeakyRelu) return x > 0.0f ? x : 0.01f * x;
    if (code == kActiveTanh) {
        // (E - 1/E) / (E + 1/E) with E = e^x. Once E or 1/E overflows (|x| above about 88) the quotient
        // would be inf / inf; the function has reached its limit by then.
        float e = expf(x);
        float r = 1.0f / e;
        if (isinf(e) || isinf(r)) return x > 0.0f ? 1.0f : -1.0f;
        return (e - r) / (e + r);
    }
    return x > 0.0f ? x : 0.0f;  // RELU, also for every unknown code
}

HOST_DEVICE inline float activeSlope(float y, int code) {
    if (code == kActiveSigmoid) return y * (1.0f - y);
    if (code == kActiveLeakyRelu) return y <= 0.0f ? 0.01f : 1.0f;
    if (code == kActiveTanh) return 1.0f - y * y;
    return y <= 0.0f ? 0.0f : 1.0f;
}

HOST_DEVICE inline void activeCompYElem(int i, float* y, const float* x, int code) {
    y[i] = activeValue(x[i], code);
}

// dX is overwritten: slope at Y[i] times dY[i].
HOST_DEVICE inline void activeCompDElem(int i, float* dx, const float* dy, const float* y, int code) {
    dx[i] = activeSlope(y[i], code) * dy[i];
}

// The same bodies over one stretch of kActiveRow values (row r; the last may be shorter), the code taken
// once per row: each code's loop is then a plain loop that vectorises (RELU and LRELU; the exponentials of
// SIGMOD and TANH stay calls).
constexpr int kActiveRow = 4096;

template <int code>
HOST_DEVICE inline void activeCompYRun(float* y, const float* x, int n) {
    for (int i = 0; i < n; ++i) y[i] = activeValue(x[i], code);
}

template <int code>
HOST_DEVICE inline void activeCompDRun(float* dx, const float* dy, const float* y, int n) {
    for (int i = 0; i < n; ++i) dx[i] = activeSlope(y[i], code) * dy[i];
}

HOST_DEVICE inline int activeRowLength(int r, int count) {
    int rest = count - r * kActiveRow;
    return rest < kActiveRow ? rest : kActiveRow;
}

HOST_DEVICE inline void activeCompYRowElem(int r, float* y, const float* x, int code, int count) {
    long long first = static_cast<long long>(r) * kActiveRow;
    int n = activeRowLength(r, count);
    if (code == kActiveSigmoid) activeCompYRun<kActiveSigmoid>(y + first, x + first, n);
    else if (code == kActiveLeakyRelu) activeCompYRun<kActiveLeakyRelu>(y + first, x + first, n);
    else if (code == kActiveTanh) activeCompYRun<kActiveTanh>(y + first, x + first, n);
    else activeCompYRun<kActiveRelu>(y + first, x + first, n);
}

HOST_DEVICE inline void activeCompDRowElem(int r, float* dx, const float* dy, const float* y, int code, int count) {
    long long first = static_cast<long long>(r) * kActiveRow;
    int n = activeRowLength(r, count);
    if (code == kActiveSigmoid) activeCompDRun<kActiveSigmoid>(dx + first, dy + first, y + first, n);
    else if (code == kActiveLeakyRelu) activeCompDRun<kActiveLeakyRelu>(dx + first, dy + first, y + first, n);
    else if (code == kActiveTanh) activeCompDRun<kActiveTanh>(dx + first, dy + first, y + first, n);
    else activeCompDRun<kActiveRelu>(dx + first, dy + first, y + first, n);
}
