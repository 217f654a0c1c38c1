#include <fcntl.h>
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

TEST(FatalTest, ADetailFollowsTheMessageOnStandardErrorOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // OpenMP and OpenBLAS threads are running
    // Standard output keeps the message alone; the detail (the file, the reason) goes to standard error.
    EXPECT_EXIT(
        {
            dup2(open("/dev/null", O_WRONLY), 1);
            setFatalDetail("the file %s is missing", "a.txt");
            fatalError("file can not access\r\n");
        },
        testing::ExitedWithCode(1), "^the file a.txt is missing\n$");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            setFatalDetail("the file %s is missing", "a.txt");
            fatalError("file can not access\r\n");
        },
        testing::ExitedWithCode(1), "file can not access\r\nthe file a.txt is missing\n$");
    // A detail whose failure did not come is dropped; the next failure has its own or none.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            setFatalDetail("stale");
            clearFatalDetail();
            fatalError("Bad value %d\r\n", 1);
        },
        testing::ExitedWithCode(1), "\nBad value 1\r\n$");
}

TEST(FatalTest, TheMessageCanBeSentToAnotherDescriptor) {
    setFatalHook(throwFromHook);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    testing::internal::CaptureStdout();
    const int previous = setFatalMessageFd(pipeFds[1]);
    try {
        fatalError("Sent %d\n", 7);
    } catch (const HookThrew&) {
    }
    EXPECT_EQ(setFatalMessageFd(previous), pipeFds[1]);
    setFatalHook(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    char buffer[16] = {};
    EXPECT_EQ(read(pipeFds[0], buffer, sizeof(buffer) - 1), 7);
    EXPECT_STREQ(buffer, "Sent 7\n");
    close(pipeFds[0]);
    close(pipeFds[1]);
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
