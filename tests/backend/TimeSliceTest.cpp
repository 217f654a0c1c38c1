/*
 * Checks how the time slice setting is read and that the thread policy applies it to the calling
 * thread and to threads started later. The second test works in a forked child, which keeps its
 * changes to the environment and the slice out of the test program, and sends its readings back
 * through a pipe.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "backend/HostThreads.h"
#include "backend/TimeSlice.h"

namespace {

TEST(TimeSliceTest, SettingTextGivesTheSliceToAskFor) {
    struct Case {
        const char* mSetting;
        long mMicros;
    };
    // Text that is not a whole non-negative number in range falls back to 100; 0 is accepted as it
    // stands.
    const Case cases[] = {{nullptr, 100}, {"", 100},     {"0", 0},     {"300", 300},
                          {"-5", 100},    {"abc", 100}, {"12x", 100}, {"99999999999999999999", 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mSetting ? c.mSetting : "(unset)");
        EXPECT_EQ(requestedTimeSliceMicros(c.mSetting), c.mMicros);
    }
}

// In a child that starts with 2 ms slices: the thread policy every program applies first leaves the main
// thread and a thread it starts afterwards with the slice the setting asks for (0: the 2 ms it had).
TEST(TimeSliceTest, ThreadPolicyGivesEveryLaterThreadTheSlice) {
    struct Case {
        const char* mSetting;
        long mMicros;
    };
    for (const Case& c : {Case{nullptr, 100}, Case{"300", 300}, Case{"0", 2000}}) {
        SCOPED_TRACE(c.mSetting ? c.mSetting : "(unset)");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            long seen[3] = {-1, -1, -1};
            requestTimeSlice(2000);
            // Read back to learn whether the kernel kept the request; if not, the parent skips the
            // test.
            seen[0] = currentTimeSliceMicros();
            if (c.mSetting) setenv("VORN_TIME_SLICE_US", c.mSetting, 1);
            else unsetenv("VORN_TIME_SLICE_US");
            applyHostThreadPolicy();
            seen[1] = currentTimeSliceMicros();
            std::thread later([&] { seen[2] = currentTimeSliceMicros(); });
            later.join();
            ssize_t wrote = write(fds[1], seen, sizeof(seen));
            // Leaves without running the exit handlers inherited from the test program.
            _exit(wrote == sizeof(seen) ? 0 : 1);
        }
        // With the parent's write end closed, read returns even if the child dies before writing.
        close(fds[1]);
        long seen[3] = {-1, -1, -1};
        ssize_t got = read(fds[0], seen, sizeof(seen));
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof(seen)));
        if (seen[0] != 2000) GTEST_SKIP() << "this kernel keeps no custom time slices";
        EXPECT_EQ(seen[1], c.mMicros);
        EXPECT_EQ(seen[2], c.mMicros);
    }
}

}  // namespace
