#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "backend/WaitPolicy.h"

namespace {

constexpr const char* kProbeVariable = "VORN_WAIT_POLICY_PROBE";

// In the restarted child of the test below, before any test runs: records the policy the fresh process
// started with, and ends it.
const bool kProbed = [] {
    const char* probe = getenv(kProbeVariable);
    if (probe == nullptr) return false;
    const char* policy = getenv("OMP_WAIT_POLICY");
    std::ofstream(probe) << (policy ? policy : "(unset)");
    _exit(0);
}();

// Without a user choice the program starts again with passive waits and the same arguments.
TEST(WaitPolicyTest, RestartsOnceWithPassiveWaits) {
    std::string pattern = testing::TempDir() + "vorn-wait-policy-XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    char* probe = path.data();
    int fd = mkstemp(probe);
    ASSERT_GE(fd, 0);
    close(fd);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        unsetenv("OMP_WAIT_POLICY");
        unsetenv("GOMP_SPINCOUNT");
        setenv(kProbeVariable, probe, 1);
        char self[] = "test_backend";
        char* args[] = {self, nullptr};
        restartWithPassiveWaits(args);
        _exit(3);  // the restart did not happen
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string written;
    std::getline(std::ifstream(probe), written);
    std::remove(probe);
    EXPECT_EQ(written, "passive");
    EXPECT_FALSE(kProbed);
}

// A policy or spin count the user set is kept: the call returns and sets nothing.
TEST(WaitPolicyTest, UserChoiceIsKept) {
    const char* names[] = {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT"};
    std::string saved[2];
    bool had[2];
    for (int k = 0; k < 2; ++k) {
        const char* v = getenv(names[k]);
        had[k] = v != nullptr;
        saved[k] = v ? v : "";
    }
    const char* values[] = {"active", "1000"};
    for (int chosen = 0; chosen < 2; ++chosen) {
        unsetenv(names[1 - chosen]);
        setenv(names[chosen], values[chosen], 1);
        char self[] = "test_backend";
        char* args[] = {self, nullptr};
        restartWithPassiveWaits(args);
        EXPECT_STREQ(getenv(names[chosen]), values[chosen]);
        EXPECT_EQ(getenv(names[1 - chosen]), nullptr);
    }
    for (int k = 0; k < 2; ++k) {
        if (had[k]) setenv(names[k], saved[k].c_str(), 1);
        else unsetenv(names[k]);
    }
}

}  // namespace
