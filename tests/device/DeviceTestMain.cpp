// The GPU build's test binary: the layer contract table and the gradient checks on device pools. Without a
// usable device every test is skipped, with the reason the backend gives.
#include <gtest/gtest.h>

#include <cstdio>

#include "backend/DeviceRuntime.h"

namespace {

class DeviceEnvironment : public testing::Environment {
public:
    explicit DeviceEnvironment(BackendStatus backend) : mBackend(std::move(backend)) {}
    void SetUp() override {
        if (!mBackend.mUsable) GTEST_SKIP() << mBackend.mText;
    }

private:
    BackendStatus mBackend;
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    BackendStatus backend = probeBackend();
    // The line ctest recognises as a skipped test (the listing for test discovery stays clean).
    if (!backend.mUsable && !GTEST_FLAG_GET(list_tests)) printf("[  SKIPPED ] %s\n", backend.mText.c_str());
    testing::AddGlobalTestEnvironment(new DeviceEnvironment(backend));
    return RUN_ALL_TESTS();
}
