#include "backend/MatMul.h"

#include <cublas_v2.h>
#include <cuda_runtime.h>

#include "base/Fatal.h"

namespace {

// The process's one cuBLAS handle, created on first use and destroyed with the process (a handle per
// product would cost more than most of the products). Products run in plain single precision: no
// tensor-core TF32, so device results stay close to the host's.
class BlasHandle {
public:
    BlasHandle() {
        if (cublasCreate(&mHandle) != CUBLAS_STATUS_SUCCESS) fatalError("cuBLAS could not start on the device\n");
        cublasSetMathMode(mHandle, CUBLAS_PEDANTIC_MATH);
    }
    ~BlasHandle() { cublasDestroy(mHandle); }
    BlasHandle(const BlasHandle&) = delete;
    BlasHandle& operator=(const BlasHandle&) = delete;
    cublasHandle_t get() const { return mHandle; }

private:
    cublasHandle_t mHandle = nullptr;
};

cublasHandle_t blas() {
    static BlasHandle handle;
    return handle.get();
}

}  // namespace

// cuBLAS is column-major, and a row-major R x S matrix is the column-major S x R one: the routine computes
// Cᵀ (N x M) = op(B)ᵀ · op(A)ᵀ. It waits for the device, so host code may read C at once.
void matMulEx(bool transA, bool transB, const float* A, const float* B, float* C, int M, int K, int N, float alpha,
              float beta) {
    if (M <= 0 || N <= 0) return;
    if (K <= 0) {
        // An empty inner dimension leaves beta * C.
        cudaDeviceSynchronize();
        long long count = static_cast<long long>(M) * N;
        for (long long i = 0; i < count; ++i) C[i] = beta == 0.0f ? 0.0f : beta * C[i];
        return;
    }
    int lda = transA ? M : K;
    int ldb = transB ? K : N;
    cublasSgemm(blas(), transB ? CUBLAS_OP_T : CUBLAS_OP_N, transA ? CUBLAS_OP_T : CUBLAS_OP_N, N, M, K, &alpha, B,
                ldb, A, lda, &beta, C, N);
    cudaDeviceSynchronize();
}
