#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "backend/HostThreads.h"
#include "backend/WaitPolicy.h"

namespace {

constexpr const char* kProbeVariable = "VORN_WAIT_POLICY_PROBE";

// In a fresh start of this test program with the probe variable set, before any test runs: records the
// wait policy the process started with, and ends it. Only a restart of the child below would get here.
const bool kProbed = [] {
    const char* probe = getenv(kProbeVariable);
    if (probe == nullptr) return false;
    const char* policy = getenv("OMP_WAIT_POLICY");
    std::ofstream(probe) << (policy ? policy : "(unset)");
    _exit(0);
}();

// The start-up call every program makes in main (the thread policy) neither sets a wait policy nor starts
// the program again: the waits are chosen before main (see the end-to-end tests), and the process goes on
// where it was.
TEST(WaitPolicyTest, StartUpNeverRestartsNorChoosesTheWaits) {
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
        applyHostThreadPolicy();
        bool untouched = getenv("OMP_WAIT_POLICY") == nullptr && getenv("GOMP_SPINCOUNT") == nullptr;
        _exit(untouched ? 5 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);  // 0: restarted; 4: a wait variable was set
    std::string written;
    std::getline(std::ifstream(probe), written);
    std::remove(probe);
    EXPECT_EQ(written, "");
    EXPECT_FALSE(kProbed);
}

// Bounded spinning while the process's own cores have one free of other work for every compute thread;
// short spins when no core has more than one other thread and the run's threads take every CPU bound (not
// where they may not be bound: a test program, mpirun's processes, the user's placement) or other work runs
// on every core; sleeping waits when other work crowds any core, the threads outnumber the
// cores, or fewer threads than CPUs find other work on some; the user's setting of either variable holds.
TEST(WaitPolicyTest, WaitsFollowHowManyOfTheAllowedCoresAreShared) {
    struct Case {
        const char *mPolicy, *mSpin;
        StartupLoad mLoad;  // allowed CPUs, of them busy with other work, crowded, threads, may be bound
        const char* mChosen;
    };
    const char* sleeping = "OMP_WAIT_POLICY=passive";
    const char* shortSpins = "GOMP_SPINCOUNT=10000";
    const Case cases[] = {{nullptr, nullptr, {15, 0, 0, 15}, nullptr},      {nullptr, nullptr, {15, 3, 3, 12}, nullptr},
                          {nullptr, nullptr, {15, 4, 0, 12}, sleeping},     {nullptr, nullptr, {15, 7, 0, 15, true}, shortSpins},
                          {nullptr, nullptr, {2, 2, 0, 2}, shortSpins},     {nullptr, nullptr, {4, 4, 0, 2}, shortSpins},
                          {nullptr, nullptr, {2, 2, 1, 2}, sleeping},       {nullptr, nullptr, {4, 4, 4, 4}, sleeping},
                          {nullptr, nullptr, {4, 2, 0, 2}, nullptr},        {nullptr, nullptr, {2, 2, 2, 1}, nullptr},
                          {nullptr, nullptr, {2, 0, 0, 4}, sleeping},       {nullptr, nullptr, {2, 2, 0, 4}, sleeping},
                          {"active", nullptr, {15, 15, 0, 15}, nullptr},    {nullptr, "300000", {15, 15, 0, 15}, nullptr},
                          {"passive", nullptr, {15, 0, 0, 1}, nullptr},     {nullptr, nullptr, {15, 7, 1, 15, true}, sleeping},
                          {nullptr, nullptr, {15, 7, 0, 15, false}, sleeping}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mLoad.mBusyAllowedCpus << " of " << c.mLoad.mAllowedCpus
                                        << " allowed busy, " << c.mLoad.mCrowdedAllowedCpus << " crowded, "
                                        << c.mLoad.mThreads << " threads");
        const char* chosen = startupWaitPolicy(c.mPolicy, c.mSpin, c.mLoad);
        EXPECT_EQ(chosen ? std::string(chosen) : "(none)", c.mChosen ? std::string(c.mChosen) : "(none)");
    }
}

// The threads are bound, one to each CPU, where they take every CPU of the mask and spin while they wait;
// never with sleeping waits, fewer threads than CPUs, one thread, or where they may not be bound (several
// processes of an mpirun here, the user's placement, a program that does not bind).
TEST(WaitPolicyTest, ThreadsAreBoundWhereTheyTakeEveryCpuAndSpin) {
    struct Case {
        StartupLoad mLoad;  // allowed CPUs, busy, crowded, threads, may be bound
        const char* mWaits;
        bool mBinds;
    };
    const Case cases[] = {{{15, 0, 0, 15, true}, nullptr, true},           {{2, 2, 0, 2, true}, kShortSpins, true},
                          {{15, 7, 0, 15, true}, kSleepingWaits, false},   {{15, 0, 0, 12, true}, nullptr, false},
                          {{1, 0, 0, 1, true}, nullptr, false},            {{15, 0, 0, 15, false}, nullptr, false},
                          {{2, 0, 0, 4, true}, kSleepingWaits, false},     {{15, 7, 0, 15, true}, kShortSpins, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mLoad.mThreads << " threads on " << c.mLoad.mAllowedCpus << " CPUs, "
                                        << (c.mLoad.mMayBind ? "may be bound" : "not to be bound") << ", waits "
                                        << (c.mWaits ? c.mWaits : "(default)"));
        EXPECT_EQ(startupBindsThreads(c.mLoad, c.mWaits), c.mBinds);
    }
}

// One place for each CPU of the mask: the first free one, then those with other work, then the other free
// ones, each group in CPU order; in CPU order when all are free or all are busy.
TEST(WaitPolicyTest, BindingPlacesPutAFreeCpuFirstAndTheOtherFreeOnesLast) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (int cpu : {0, 1, 2, 3, 9}) CPU_SET(cpu, &mask);
    static int otherThreads[CPU_SETSIZE];
    otherThreads[0] = 1;
    otherThreads[3] = 2;
    otherThreads[5] = 1;  // outside the mask
    EXPECT_EQ(bindingPlaces(mask, otherThreads), "{1},{0},{3},{2},{9}");
    otherThreads[0] = otherThreads[3] = 0;
    EXPECT_EQ(bindingPlaces(mask, otherThreads), "{0},{1},{2},{3},{9}");
    for (int cpu : {0, 1, 2, 3, 9}) otherThreads[cpu] = 1;
    EXPECT_EQ(bindingPlaces(mask, otherThreads), "{0},{1},{2},{3},{9}");
}

// The text the tools print for the waits in force: the user's variables as set, vorn's choice, else
// libgomp's default.
TEST(WaitPolicyTest, TextNamesTheUsersChoiceVornsOrTheDefault) {
    struct Case {
        const char *mPolicy, *mSpin, *mChosen;
        const char* mText;
    };
    const Case cases[] = {{nullptr, nullptr, nullptr, "bounded spinning (libgomp's default)"},
                          {"passive", nullptr, nullptr, "OMP_WAIT_POLICY=passive"},
                          {"passive", nullptr, "OMP_WAIT_POLICY=passive",
                           "sleeping waits (other work crowds the cores at start)"},
                          {nullptr, "10000", "GOMP_SPINCOUNT=10000",
                           "short spins, GOMP_SPINCOUNT=10000 (other work on the cores at start, one thread at most on each)"},
                          {nullptr, "20000", "GOMP_SPINCOUNT=10000", "GOMP_SPINCOUNT=20000"},
                          {nullptr, "1000", nullptr, "GOMP_SPINCOUNT=1000"},
                          {"active", "20000", nullptr, "OMP_WAIT_POLICY=active, GOMP_SPINCOUNT=20000"}};
    for (const Case& c : cases) EXPECT_EQ(waitPolicyText(c.mPolicy, c.mSpin, c.mChosen), c.mText);
}

}  // namespace
