#pragma once
// Element-wise primitives on float arrays; out may be the same array as an input.
// Device forms (launched kernels) and host forms; the data-block operations choose by memory type.

void arrayAdd(float* out, const float* a, const float* b, int n);      // checks null and n <= 0; fitted
void arrayAddHost(float* out, const float* a, const float* b, int n);  // checks null and n <= 0
void arraySub(float* out, const float* a, const float* b, int n);      // checks null and n <= 0; fitted
void arrayMul(float* out, const float* a, const float* b, int n);      // fixed launch, no checks
void arrayMulHost(float* out, const float* a, const float* b, int n);  // n <= 0 does nothing
void arrayDiv(float* out, const float* a, const float* b, int n);      // fixed launch, IEEE division
void arrayScale(float* x, int n, float s);                             // x[i] * s, fixed launch
void arrayFill(float* x, int n, float v);                              // x[i] = v, fitted
void arrayScaleHost(float* x, int n, float s);                         // s * x[i]
void scalarMinusArrayHost(float* out, const float* in, int n, float s);  // out[i] = s - in[i]
