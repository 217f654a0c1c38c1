#include <cblas.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include "backend/MatMul.h"

namespace {

std::vector<float> pattern(int count, int salt) {
    std::vector<float> v(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        v[static_cast<size_t>(i)] = static_cast<float>((i * 7 + salt * 13) % 23 - 11) * 0.125f;
    return v;
}

// Element (r, c) of op(X) where X is stored row-major as rows x cols of the untransposed operand.
float at(const std::vector<float>& x, bool trans, int r, int c, int opRows, int opCols) {
    return trans ? x[static_cast<size_t>(c) * opRows + r] : x[static_cast<size_t>(r) * opCols + c];
}

TEST(MatMulTest, SingleElement) {
    float a = 3.0f, b = -1.5f, c = 99.0f;
    matMul(&a, &b, &c, 1, 1, 1);
    EXPECT_EQ(c, -4.5f);
}

TEST(MatMulTest, RowMajorConventionAndPreviousContentIgnored) {
    const int M = 2, K = 3, N = 4;
    std::vector<float> A = pattern(M * K, 1), B = pattern(K * N, 2), C(M * N, NAN);
    matMul(A.data(), B.data(), C.data(), M, K, N);
    EXPECT_FLOAT_EQ(C[1 * 4 + 2], A[3] * B[2] + A[4] * B[6] + A[5] * B[10]);
    for (float v : C) EXPECT_FALSE(std::isnan(v));
}

struct ProductCase {
    int mM, mK, mN;
    bool mTransA, mTransB;
    float mAlpha, mBeta;
};

TEST(MatMulTest, GeneralFormAgainstAscendingSum) {
    const ProductCase kCases[] = {
        {5, 7, 3, false, false, 1.0f, 0.0f},  {64, 27, 16, false, false, 1.0f, 0.0f},
        {9, 17, 11, true, false, 1.0f, 0.0f}, {9, 17, 11, false, true, 0.5f, 0.0f},
        {8, 5, 6, true, true, 2.0f, 1.0f},    {33, 40, 31, false, false, -1.0f, 0.25f},
    };
    for (const ProductCase& t : kCases) {
        SCOPED_TRACE(testing::Message() << t.mM << "x" << t.mK << "x" << t.mN << " tA " << t.mTransA << " tB "
                                        << t.mTransB);
        std::vector<float> A = pattern(t.mM * t.mK, 3), B = pattern(t.mK * t.mN, 4), C = pattern(t.mM * t.mN, 5);
        std::vector<float> C0 = C;
        if (t.mBeta == 0.0f) C.assign(C.size(), NAN);  // beta 0 ignores C, NaN included
        matMulEx(t.mTransA, t.mTransB, A.data(), B.data(), C.data(), t.mM, t.mK, t.mN, t.mAlpha, t.mBeta);
        for (int r = 0; r < t.mM; ++r) {
            for (int c = 0; c < t.mN; ++c) {
                double sum = 0.0;
                for (int k = 0; k < t.mK; ++k)
                    sum += static_cast<double>(at(A, t.mTransA, r, k, t.mM, t.mK)) * at(B, t.mTransB, k, c, t.mK, t.mN);
                double expect =
                    t.mAlpha * sum + (t.mBeta != 0.0f ? t.mBeta * C0[static_cast<size_t>(r) * t.mN + c] : 0.0);
                ASSERT_NEAR(C[static_cast<size_t>(r) * t.mN + c], expect, 1e-4 * (1.0 + std::fabs(expect)))
                    << r << "," << c;
            }
        }
    }
}

TEST(MatMulTest, EmptyShapesTouchNothingOrClear) {
    float A[4] = {1, 2, 3, 4}, B[4] = {1, 2, 3, 4}, C[4] = {7, 7, 7, 7};
    matMul(A, B, C, 0, 2, 2);
    matMul(A, B, C, 2, 2, 0);
    matMul(A, B, C, -1, 2, 2);
    for (float v : C) EXPECT_EQ(v, 7.0f);
    matMul(A, B, C, 2, 0, 2);  // empty inner dimension: the overwrite leaves zeros
    for (float v : C) EXPECT_EQ(v, 0.0f);
}

// A small product runs on one thread and hands the count back; inside a parallel region (images side by
// side) it leaves the count alone, as the other threads' products read it at the same time.
TEST(MatMulTest, SmallProductsKeepTheThreadCount) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(3);
    openblas_set_num_threads(3);
    const int M = 32, K = 1024, N = 10;  // the size of a small network's last layer, below the one-thread size
    std::vector<float> A = pattern(M * K, 6), B = pattern(K * N, 7), C(M * N), inRegion(M * N * 2);
    matMulEx(false, false, A.data(), B.data(), C.data(), M, K, N, 1.0f, 0.0f);
    EXPECT_EQ(omp_get_max_threads(), 3);
    EXPECT_EQ(openblas_get_num_threads(), 3);
#pragma omp parallel num_threads(2)
    matMulEx(false, false, A.data(), B.data(), inRegion.data() + M * N * omp_get_thread_num(), M, K, N, 1.0f, 0.0f);
    EXPECT_EQ(omp_get_max_threads(), 3);
    EXPECT_EQ(openblas_get_num_threads(), 3);
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < M * N; ++i)
            ASSERT_EQ(inRegion[static_cast<size_t>(t * M * N + i)], C[static_cast<size_t>(i)]);
    omp_set_num_threads(saved);
    openblas_set_num_threads(saved);
}

}  // namespace
