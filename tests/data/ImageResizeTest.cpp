/*
 * Compares bilinear resizing of planar images, as floats and as bytes, with a second
 * implementation of the formula. The results must be exactly equal, not merely close, so the
 * reference has to round at the same points as the library. Random sources at several size ratios
 * drive both, while separate tests fix a small enlargement by hand and the results for equal
 * sizes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "data/ImageResize.h"
#include "support/GradCheck.h"

namespace {

// The stated formula written out once more, independently of the library: corners limited to the last
// row and column, fractions from the unlimited floor, every step a float.
float referenceSample(const std::vector<float>& src, int sh, int sw, int dh, int dw, int j, int k) {
    // volatile forces each step to be stored as a float. Without it the compiler could keep extra
    // precision or fuse a multiplication with an addition, and a changed last bit would fail the
    // exact comparisons.
    volatile float sy = (float)sh / (float)dh;
    volatile float sx = (float)sw / (float)dw;
    volatile float y = (float)j * sy;
    volatile float x = (float)k * sx;
    // From 2 rows to 4, j = 3 gives y = 1.5: the floor is 1 and the ceiling 2 is limited to 1, so
    // both corners lie in the last row.
    int y0 = std::min((int)floorf(y), sh - 1), y1 = std::min((int)ceilf(y), sh - 1);
    int x0 = std::min((int)floorf(x), sw - 1), x1 = std::min((int)ceilf(x), sw - 1);
    volatile float fy = y - floorf(y);
    volatile float fx = x - floorf(x);
    float tl = src[y0 * sw + x0], tr = src[y0 * sw + x1], bl = src[y1 * sw + x0], br = src[y1 * sw + x1];
    volatile float a = tr - tl;
    volatile float b = a * fx;
    volatile float c = b + tl;
    volatile float d = bl - tl;
    volatile float e = d * fy;
    volatile float f = c + e;
    // The cross term br - tr - bl + tl, built up in this order because another order may round
    // differently. For the corners 10, 30, 50, 70 it is 0.
    volatile float g = br - tr;
    volatile float h = g - bl;
    volatile float i = h + tl;
    volatile float m = i * fx;
    volatile float n = m * fy;
    return f + n;
}

struct ResizeCase {
    int mPlanes, mSrcH, mSrcW, mDstH, mDstW;
};

}  // namespace

TEST(ImageResize, TwoByTwoToFourByFourRepeatsTheEdgeColumn) {
    const std::vector<float> src = {10.f, 30.f, 50.f, 70.f};  // rows (10, 30) and (50, 70)
    float* out = resizeBilinearFloats(src.data(), 1, 2, 2, 4, 4);
    ASSERT_NE(out, nullptr);
    // x = 0, 0.5, 1, 1.5 and y likewise; the last two columns and rows both equal the source edge.
    const float expected[16] = {10, 20, 30, 30, 30, 40, 50, 50, 50, 60, 70, 70, 50, 60, 70, 70};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], expected[i]) << i;
    free(out);
}

TEST(ImageResize, MatchesTheFormulaForEveryRatio) {
    const ResizeCase cases[] = {{1, 2, 2, 4, 4}, {2, 5, 3, 3, 4}, {3, 7, 7, 3, 3}, {1, 3, 5, 8, 7}, {1, 1, 1, 3, 2}};
    for (const ResizeCase& t : cases) {
        SCOPED_TRACE(testing::Message() << t.mSrcH << "x" << t.mSrcW << " -> " << t.mDstH << "x" << t.mDstW);
        int srcPlane = t.mSrcH * t.mSrcW, dstPlane = t.mDstH * t.mDstW;
        // Values from 0 to 255 keep the casts to unsigned char in range.
        std::vector<float> src = randomVector(srcPlane * t.mPlanes, 7u + t.mSrcW, 0.f, 255.f);
        std::vector<unsigned char> bytes(src.size());
        for (size_t i = 0; i < src.size(); ++i) bytes[i] = (unsigned char)src[i];
        float* out = resizeBilinearFloats(src.data(), t.mPlanes, t.mSrcH, t.mSrcW, t.mDstH, t.mDstW);
        unsigned char* outBytes = resizeBilinearBytes(bytes.data(), t.mPlanes, t.mSrcH, t.mSrcW, t.mDstH, t.mDstW);
        ASSERT_NE(out, nullptr);
        for (int p = 0; p < t.mPlanes; ++p) {
            std::vector<float> plane(src.begin() + p * srcPlane, src.begin() + (p + 1) * srcPlane);
            // The byte run has its own reference source, because the bytes have already lost the
            // fractions of the floats.
            std::vector<float> bytePlane(bytes.begin() + p * srcPlane, bytes.begin() + (p + 1) * srcPlane);
            for (int j = 0; j < t.mDstH; ++j)
                for (int k = 0; k < t.mDstW; ++k) {
                    // Planes lie one after another: with 3 x 4 results, plane 1, row 2, column 3
                    // is at 12 + 8 + 3 = 23.
                    int at = p * dstPlane + j * t.mDstW + k;
                    EXPECT_EQ(out[at], referenceSample(plane, t.mSrcH, t.mSrcW, t.mDstH, t.mDstW, j, k));
                    // bytes: the same value truncated toward zero
                    EXPECT_EQ(outBytes[at],
                              (unsigned char)(int)referenceSample(bytePlane, t.mSrcH, t.mSrcW, t.mDstH, t.mDstW, j, k));
                }
        }
        free(out);
        free(outBytes);
    }
}

TEST(ImageResize, FloatsOfEqualSizeGiveNull) {
    const std::vector<float> src(12, 1.f);
    // Null here means that the size already fits, so a caller has to expect it and keep its
    // source.
    EXPECT_EQ(resizeBilinearFloats(src.data(), 3, 2, 2, 2, 2), nullptr);
    unsigned char b[4] = {1, 2, 3, 4};
    unsigned char* same = resizeBilinearBytes(b, 1, 2, 2, 2, 2);  // bytes are always a new array
    ASSERT_NE(same, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(same[i], b[i]);
    free(same);
}
