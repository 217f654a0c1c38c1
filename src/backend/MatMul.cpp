#include "backend/MatMul.h"

#include <cblas.h>

#include "backend/ArrayOps.h"
#include "backend/Launch.h"

// Below about a million multiply-adds OpenBLAS's threads cost more than they share: one thread is faster
// even on idle cores, and its threads wait for each other by yielding, which on cores shared with other work
// made a 32 x 10 x 1024 product take 2.3 ms instead of 13 us.
constexpr long long kSmallProductMacs = 1LL << 20;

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
    // OpenBLAS clears C for beta 0 in a slow pass of its own before adding the product into it (on this
    // machine the clearing of a 16 x 1024 result took about as long as the product). Cleared here, the
    // product is added into the same zeros: the same result, bit for bit.
    if (beta == 0.0f) {
        arrayFill(C, M * N, 0.0f);
        beta = 1.0f;
    }
    auto product = [&] {
        cblas_sgemm(CblasRowMajor, transA ? CblasTrans : CblasNoTrans, transB ? CblasTrans : CblasNoTrans, M, N, K,
                    alpha, A, lda, B, ldb, beta, C, N);
    };
    // Inside a parallel region OpenBLAS runs on the calling thread already.
    if (static_cast<long long>(M) * N * K < kSmallProductMacs && !omp_in_parallel()) {
        SingleThreadedProducts oneThread;
        product();
        return;
    }
    product();
}
