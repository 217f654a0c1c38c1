/*
 * Compares the array primitives bit for bit with a plain formula evaluated element by element. A
 * shared table pairs each primitive with its formula; one test runs it over sizes, both memory
 * types and every allowed overlap of output and input, another over counts that must do nothing.
 * Buffers are prefilled with a sentinel, so a write past n, or one that should not happen, shows
 * up. The last two tests fix the floating-point results of dividing and scaling by zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "backend/ArrayOps.h"
#include "backend/DeviceRuntime.h"
#include "base/Fatal.h"
#include "memory/MemType.h"

namespace {

const int kSizes[] = {1, 255, 256, 257, 100003};
const int kGuard = 8;  // floats past n that no primitive may touch
const float kSentinel = -12345.0f;

// A float array of n + kGuard floats in either memory type.
struct Buffer {
    // Fills the guard as well as the data. The loop writes straight into the array for either
    // type, so memory from deviceAlloc must be addressable by the host here.
    Buffer(int memType, int n) : mType(memType), mN(n) {
        size_t bytes = sizeof(float) * static_cast<size_t>(n + kGuard);
        mData =
            static_cast<float*>(memType == kMemTypeGpu ? deviceAlloc(static_cast<long long>(bytes)) : hostAlloc(bytes));
        for (int i = 0; i < n + kGuard; ++i) mData[i] = kSentinel;
    }
    // The memory type decides the release call, as the two allocators are not interchangeable.
    ~Buffer() {
        if (mType == kMemTypeGpu)
            deviceFree(mData);
        else
            free(mData);
    }
    // A copy would hold the same mData and release it a second time.
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    int mType;
    int mN;
    float* mData;
};

float valueA(int i) { return static_cast<float>((i * 37) % 101 - 50) * 0.173f; }
// The magnitude runs from 1 to 97 steps of 0.061 and is never zero, so arrayDiv gets no zero
// divisor in the size test. Every third element is negative.
float valueB(int i) { return static_cast<float>((i * 53) % 97 + 1) * 0.061f * ((i % 3 == 0) ? -1.0f : 1.0f); }

using BinaryFn = std::function<void(float*, const float*, const float*, int)>;
using ElemFn = std::function<float(float, float)>;

struct BinaryCase {
    const char* mName;
    BinaryFn mRun;
    ElemFn mExpect;
    bool mInPlaceOnly;  // the primitive writes its first input (scaling)
};

const float kScale = -2.75f;

// Adapts all primitives to one signature. The scaling entries ignore a and b and work on o alone,
// so o must already hold the first input; that is what mInPlaceOnly tells the tests.
std::vector<BinaryCase> binaryCases() {
    return {
        {"arrayAdd", arrayAdd, [](float a, float b) { return a + b; }, false},
        {"arrayAddHost", arrayAddHost, [](float a, float b) { return a + b; }, false},
        {"arraySub", arraySub, [](float a, float b) { return a - b; }, false},
        {"arrayMul", arrayMul, [](float a, float b) { return a * b; }, false},
        {"arrayMulHost", arrayMulHost, [](float a, float b) { return a * b; }, false},
        {"arrayDiv", arrayDiv, [](float a, float b) { return a / b; }, false},
        {"scalarMinusArrayHost",
         [](float* o, const float* a, const float*, int n) { scalarMinusArrayHost(o, a, n, kScale); },
         [](float a, float) { return kScale - a; }, false},
        {"arrayScale", [](float* o, const float*, const float*, int n) { arrayScale(o, n, kScale); },
         [](float a, float) { return a * kScale; }, true},
        {"arrayScaleHost", [](float* o, const float*, const float*, int n) { arrayScaleHost(o, n, kScale); },
         [](float a, float) { return kScale * a; }, true},
    };
}

enum Placement { kOutSeparate, kOutIsA, kOutIsB };

TEST(ArrayOpsTest, EveryPrimitiveEverySizePlacementAndMemoryType) {
    for (const BinaryCase& op : binaryCases()) {
        for (int memType : {kMemTypeGpu, kMemTypeCpu}) {
            for (int n : kSizes) {
                for (Placement place : {kOutSeparate, kOutIsA, kOutIsB}) {
                    if (op.mInPlaceOnly && place != kOutIsA) continue;
                    SCOPED_TRACE(testing::Message()
                                 << op.mName << " type " << memType << " n " << n << " placement " << place);
                    // New buffers for each placement, because the in-place runs overwrite an
                    // input.
                    Buffer a(memType, n), b(memType, n), out(memType, n);
                    std::vector<float> expect(static_cast<size_t>(n));
                    for (int i = 0; i < n; ++i) {
                        a.mData[i] = valueA(i);
                        b.mData[i] = valueB(i);
                        // The expectation comes from the value functions, not from the buffers,
                        // and is complete before the run, as dst may be a or b.
                        expect[static_cast<size_t>(i)] = op.mExpect(valueA(i), valueB(i));
                    }
                    float* dst = place == kOutSeparate ? out.mData : place == kOutIsA ? a.mData : b.mData;
                    op.mRun(dst, a.mData, b.mData, n);
                    // memcmp demands identical bits, so it also tells -0 from +0, which a float
                    // comparison would not.
                    ASSERT_EQ(memcmp(dst, expect.data(), sizeof(float) * static_cast<size_t>(n)), 0);
                    for (int i = n; i < n + kGuard; ++i) ASSERT_EQ(dst[i], kSentinel) << i;
                    if (place == kOutSeparate) {
                        ASSERT_EQ(a.mData[0], valueA(0));  // inputs untouched
                        ASSERT_EQ(b.mData[n - 1], valueB(n - 1));
                    }
                }
            }
        }
    }
}

// Refused launches and failed checks write nothing: null pointers, n = 0 and negative n.
TEST(ArrayOpsTest, ChecksAndRefusedLaunchesWriteNothing) {
    for (const BinaryCase& op : binaryCases()) {
        for (int n : {0, -1, -300}) {
            SCOPED_TRACE(testing::Message() << op.mName << " n " << n);
            // The buffers always hold four elements, whatever n says, so a wrongly accepted count
            // would hit initialised memory and be seen.
            Buffer a(kMemTypeCpu, 4), b(kMemTypeCpu, 4), out(kMemTypeCpu, 4);
            for (int i = 0; i < 4; ++i) a.mData[i] = b.mData[i] = 1.0f;
            op.mRun(op.mInPlaceOnly ? a.mData : out.mData, a.mData, b.mData, n);
            for (int i = 0; i < 4 + kGuard; ++i) EXPECT_EQ(out.mData[i], kSentinel);
            for (int i = 0; i < 4; ++i) EXPECT_EQ(a.mData[i], 1.0f);
        }
    }
    using CheckedFn = void (*)(float*, const float*, const float*, int);
    // Just these three are called with null pointers; each position is tried in turn, the other
    // two staying valid.
    const CheckedFn kChecked[] = {arrayAdd, arrayAddHost, arraySub};
    for (CheckedFn fn : kChecked) {
        Buffer a(kMemTypeCpu, 4), out(kMemTypeCpu, 4);
        for (int i = 0; i < 4; ++i) a.mData[i] = 2.0f;
        fn(out.mData, a.mData, nullptr, 4);
        fn(out.mData, nullptr, a.mData, 4);
        fn(nullptr, a.mData, a.mData, 4);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(out.mData[i], kSentinel);
    }
}

// IEEE division gives +infinity for 1 / 0, -infinity for -2 / 0 and NaN for 0 / 0, while the
// neighbour 6 / 3 stays exactly 2.
TEST(ArrayOpsTest, DivisionByZeroAffectsOnlyThatElement) {
    float a[4] = {1.0f, -2.0f, 0.0f, 6.0f};
    float b[4] = {0.0f, 0.0f, 0.0f, 3.0f};
    float out[4];
    arrayDiv(out, a, b, 4);
    EXPECT_TRUE(std::isinf(out[0]) && out[0] > 0);
    EXPECT_TRUE(std::isinf(out[1]) && out[1] < 0);
    EXPECT_TRUE(std::isnan(out[2]));
    EXPECT_EQ(out[3], 2.0f);
}

// The product must really be computed; filling with zeros would lose these results. -3 x 0 is -0,
// which compares equal to 0, so signbit is needed to see it, and infinity x 0 is NaN.
TEST(ArrayOpsTest, ScaleByZeroKeepsSignsAndTurnsInfinityIntoNan) {
    float x[4] = {3.0f, -3.0f, INFINITY, -0.0f};
    arrayScale(x, 4, 0.0f);
    EXPECT_EQ(x[0], 0.0f);
    EXPECT_FALSE(std::signbit(x[0]));
    EXPECT_TRUE(std::signbit(x[1]));
    EXPECT_TRUE(std::isnan(x[2]));
    EXPECT_TRUE(std::signbit(x[3]));
}

}  // namespace
