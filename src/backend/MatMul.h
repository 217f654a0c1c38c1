#pragma once
// Row-major single-precision products: OpenBLAS in the host build (MatMul.cpp), cuBLAS in the GPU build
// (cuda/MatMul.cu).

// General form for the layers: C = alpha * op(A) * op(B) + beta * C, op(A) is M x K, op(B) is K x N, all
// row-major with packed leading dimensions (op(A) = Aᵀ reads A as K x M). beta 0 ignores C's content.
void matMulEx(bool transA, bool transB, const float* A, const float* B, float* C, int M, int K, int N,
              float alpha, float beta);

// C (M x N) = A (M x K) * B (K x N); C's previous content is ignored.
inline void matMul(const float* A, const float* B, float* C, int M, int K, int N) {
    matMulEx(false, false, A, B, C, M, K, N, 1.0f, 0.0f);
}
