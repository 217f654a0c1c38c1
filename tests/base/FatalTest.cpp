#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "base/Fatal.h"

// The sanitizer build must let a failing allocation return null, as the plain allocator does.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

TEST(FatalTest, FatalErrorPrintsToStdoutAndExitsOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // OpenMP and OpenBLAS threads are running
    EXPECT_EXIT(
        {
            dup2(2, 1);
            fatalError("Bad value %d\r\n", 42);
        },
        testing::ExitedWithCode(1), "Bad value 42\r\n");
}

struct HookThrew {};
[[noreturn]] void throwFromHook() { throw HookThrew{}; }

TEST(FatalTest, AHookRunsAfterTheMessageInPlaceOfTheExit) {
    setFatalHook(throwFromHook);
    testing::internal::CaptureStdout();
    bool threw = false;
    try {
        fatalError("Rejected %s\n", "input");
    } catch (const HookThrew&) {
        threw = true;
    }
    setFatalHook(nullptr);
    EXPECT_TRUE(threw);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Rejected input\n");
    EXPECT_STREQ(lastFatalMessage(), "Rejected input\n");
}

TEST(FatalTest, HostAllocFailureExitsOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // OpenMP and OpenBLAS threads are running
    EXPECT_EXIT(
        {
            dup2(2, 1);
            hostAlloc(SIZE_MAX / 2);
        },
        testing::ExitedWithCode(1), "Alloc CPU Memory byte failure\r\n");
    void* p = hostAlloc(0);
    EXPECT_NE(p, nullptr);
    free(p);
}

}  // namespace
