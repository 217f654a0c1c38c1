#include "backend/MatMul.h"

#include <cblas.h>

void matMulEx(bool transA, bool transB, const float* A, const float* B, float* C, int M, int K, int N, float alpha,
              float beta) {
    if (M <= 0 || N <= 0) return;
    if (K <= 0) {
        // An empty inner dimension leaves beta * C (BLAS would reject the zero leading dimension).
        long long count = static_cast<long long>(M) * N;
        for (long long i = 0; i < count; ++i) C[i] = beta == 0.0f ? 0.0f : beta * C[i];
        return;
    }
    int lda = transA ? M : K;
    int ldb = transB ? K : N;
    cblas_sgemm(CblasRowMajor, transA ? CblasTrans : CblasNoTrans, transB ? CblasTrans : CblasNoTrans, M, N, K, alpha,
                A, lda, B, ldb, beta, C, N);
}
