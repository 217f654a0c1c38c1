/*
 * Checks the device memory calls against a backend where device memory can be read and written
 * directly by the host. Buffers come from deviceAlloc, are filled through plain pointers, changed
 * by the memset and copy calls, then read back element by element. The calls ignore null pointers
 * and zero sizes, which is shown by neighbouring values staying as they were.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend/DeviceRuntime.h"

// The sanitizer build must let a failing allocation return null, as the plain allocator does.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

TEST(DeviceRuntimeTest, AllocRulesAndAlignment) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(deviceAlloc(0), nullptr);
    EXPECT_EQ(deviceAlloc(-4), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    for (long long bytes : {4LL, 100LL, 4096LL, 1LL << 20}) {
        void* p = deviceAlloc(bytes);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
        deviceFree(p);
    }
    deviceFree(nullptr);
}

TEST(DeviceRuntimeTest, AllocFailurePrintsAndReturnsNull) {
    testing::internal::CaptureStdout();
    // 2^62 bytes is far beyond what an allocator can supply, so this takes the failure path,
    // unlike sizes of zero or below, which return null without printing.
    void* p = deviceAlloc(1LL << 62);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(out, "CUDA Alloc memory error: out of memory\n");
}

TEST(DeviceRuntimeTest, MemsetAndCopies) {
    float* dev = static_cast<float*>(deviceAlloc(16 * sizeof(float)));
    for (int i = 0; i < 16; ++i) dev[i] = static_cast<float>(i + 1);
    // Offset and size are in bytes: 16 bytes in is element 4, and 16 bytes more clear elements 4
    // to 7.
    deviceMemset(dev, 4 * 4, 4 * 4);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(dev[i], (i >= 4 && i < 8) ? 0.0f : static_cast<float>(i + 1));
    deviceMemset(nullptr, 0, 16);
    deviceMemset(dev, 0, 0);
    EXPECT_EQ(dev[0], 1.0f);

    std::vector<float> host = {10, 20, 30};
    // Copy offsets and counts are in floats, not bytes, so this fills dev[2] to dev[4].
    deviceCopyFromHost(dev, 2, host.data(), 3);
    EXPECT_EQ(dev[2], 10.0f);
    EXPECT_EQ(dev[4], 30.0f);
    deviceCopyFromHost(dev, 0, host.data(), 0);
    deviceCopyFromHost(nullptr, 0, host.data(), 3);
    deviceCopyFromHost(dev, 0, nullptr, 3);
    EXPECT_EQ(dev[0], 1.0f);

    std::vector<float> back(3, -1.0f);
    deviceCopyToHost(back.data(), dev, 2, 3);
    EXPECT_EQ(back, host);
    std::vector<float> untouched(3, -1.0f);
    deviceCopyToHost(untouched.data(), dev, 2, 0);
    deviceCopyToHost(untouched.data(), nullptr, 2, 3);
    deviceCopyToHost(nullptr, dev, 2, 3);
    EXPECT_EQ(untouched, std::vector<float>(3, -1.0f));

    // Same base, different offsets: copied. Same address after offsets: nothing happens.
    deviceCopyOnDevice(dev, 10, dev, 2, 3);
    EXPECT_EQ(dev[10], 10.0f);
    EXPECT_EQ(dev[12], 30.0f);
    // Both sides resolve to dev + 10.
    deviceCopyOnDevice(dev + 1, 9, dev, 10, 3);
    EXPECT_EQ(dev[10], 10.0f);
    deviceCopyOnDevice(dev, 0, dev, 5, 0);
    deviceCopyOnDevice(nullptr, 0, dev, 5, 1);
    EXPECT_EQ(dev[0], 1.0f);

    float* mapped = mapToHost(dev, 16);
    EXPECT_EQ(mapped, dev);
    unmapFromHost(dev, 16, mapped);
    deviceFree(dev);
}

TEST(DeviceRuntimeTest, OverlappingRangesOfOneArray) {
    float* dev = static_cast<float*>(deviceAlloc(8 * sizeof(float)));
    for (int i = 0; i < 8; ++i) dev[i] = static_cast<float>(i);
    // Source 0..5 and target 1..6 overlap. A plain ascending copy would spread dev[0] over the
    // whole target.
    deviceCopyOnDevice(dev, 1, dev, 0, 6);
    for (int i = 1; i < 7; ++i) EXPECT_EQ(dev[i], static_cast<float>(i - 1));
    deviceFree(dev);
}

}  // namespace
