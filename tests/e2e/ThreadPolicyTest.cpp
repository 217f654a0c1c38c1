#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/RunVorn.h"

namespace {

const std::string kExamples = std::string(VORN_SOURCE_DIR) + "/examples/";

// Narrows the calling thread's CPU mask (which a child it starts inherits) to its first `count` CPUs and
// puts the old mask back at the end; ok() is false when the mask has fewer CPUs.
struct ScopedCpuMask {
    explicit ScopedCpuMask(int count) {
        CPU_ZERO(&mSaved);
        if (sched_getaffinity(0, sizeof(mSaved), &mSaved) != 0 || CPU_COUNT(&mSaved) < count) return;
        cpu_set_t narrow;
        CPU_ZERO(&narrow);
        for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < count; ++c)
            if (CPU_ISSET(c, &mSaved)) CPU_SET(c, &narrow), ++taken;
        mOk = sched_setaffinity(0, sizeof(narrow), &narrow) == 0;
    }
    ~ScopedCpuMask() {
        if (mOk) sched_setaffinity(0, sizeof(mSaved), &mSaved);
    }
    bool ok() const { return mOk; }
    cpu_set_t mSaved;
    bool mOk = false;
};

// vorn-time applies the trainer's thread policy and prints the count it runs: under a 2-CPU mask that is
// 2 with nothing set, OMP_NUM_THREADS when it is a usable number, 2 again (with a note on standard error)
// when it is not, and 2 with OpenMP's binding to places, which narrows the main thread's own mask.
TEST(ThreadPolicyTest, ToolsRunTheCoresOfTheMaskUnlessOmpNumThreadsSaysOtherwise) {
    ScopedCpuMask mask(2);
    if (!mask.ok()) GTEST_SKIP() << "needs 2 CPUs";
    struct Case {
        std::vector<std::string> mEnv;
        const char* mThreads;
        const char* mNote;
    };
    const Case cases[] = {
            {{"OMP_NUM_THREADS"}, "2 threads", nullptr},
            {{"OMP_NUM_THREADS=3"}, "3 threads", nullptr},
            {{"OMP_NUM_THREADS=0"}, "2 threads", "OMP_NUM_THREADS=\"0\" is not a whole number of threads"},
            {{"OMP_NUM_THREADS=-4"}, "2 threads", "OMP_NUM_THREADS=\"-4\" is not a whole number of threads"},
            {{"OMP_NUM_THREADS=two"}, "2 threads", "OMP_NUM_THREADS=\"two\" is not a whole number of threads"},
            {{"OMP_NUM_THREADS", "OMP_PROC_BIND=close", "OMP_PLACES=cores"}, "2 threads", nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::string> env = c.mEnv;
        env.push_back(std::string("VORN_SEED=") + kTestSeed);
        SCOPED_TRACE(env[0]);
        RunResult run = runProgram(VORN_TIME_BINARY, {"--warmup", "0", "conf.xml", "1"}, kExamples + "digits", "", env);
        ASSERT_EQ(run.mExitCode, 0) << run.mStdout << run.mStderr;
        std::string header = run.mStdout.substr(0, run.mStdout.find('\n'));
        EXPECT_EQ(header, std::string("vorn-time: conf.xml, batch 32, 1 iterations after 0 warm-up, ") + c.mThreads);
        if (c.mNote != nullptr) {
            EXPECT_NE(run.mStderr.find(c.mNote), std::string::npos) << run.mStderr;
        } else {
            EXPECT_EQ(run.mStderr.find("vorn: OMP_NUM_THREADS"), std::string::npos) << run.mStderr;
        }
    }
}

// The trainer under a 2-CPU mask with nothing set trains as it does with OMP_NUM_THREADS=2: the same loss
// lines, since a run repeats exactly at one thread count.
TEST(ThreadPolicyTest, TrainerUnderAMaskRunsAsWithTheSameCountSet) {
    ScopedCpuMask mask(2);
    if (!mask.ok()) GTEST_SKIP() << "needs 2 CPUs";
    TempDir dir;
    copyTree(kExamples + "iris", dir.mPath);
    std::vector<std::string> seed = {std::string("VORN_SEED=") + kTestSeed};
    std::vector<std::string> unset = seed, two = seed;
    unset.push_back("OMP_NUM_THREADS");
    two.push_back("OMP_NUM_THREADS=2");
    RunResult plain = runProgram(VORN_BINARY, {"0", "5", "conf.xml"}, dir.mPath, "", unset);
    RunResult set = runProgram(VORN_BINARY, {"0", "5", "conf.xml"}, dir.mPath, "", two);
    ASSERT_EQ(plain.mExitCode, 0) << plain.mStdout;
    ASSERT_EQ(set.mExitCode, 0) << set.mStdout;
    auto losses = [](const std::string& out) {
        std::string kept;
        size_t at = 0;
        while ((at = out.find("Lost is", at)) != std::string::npos) {
            kept += out.substr(at, out.find('\n', at) - at) + "\n";
            ++at;
        }
        return kept;
    };
    EXPECT_FALSE(losses(plain.mStdout).empty());
    EXPECT_EQ(losses(plain.mStdout), losses(set.mStdout));
}

// The wait policy is chosen before libgomp reads its variables (libgomp shows the spin count it took with
// OMP_DISPLAY_ENV; 0 is sleeping waits): sleeping waits when the run's threads cannot all have a core of their own (4096 of
// them here; `--help` starts none), and the user's choice whenever there is one. What another vorn program
// chose at its start and handed down (with its record) is not the user's: one thread chooses nothing, so the
// inherited sleeping waits and binding go (libgomp's default spin count, no binding), while the same values
// without the record hold.
TEST(ThreadPolicyTest, WaitsAreChosenBeforeOpenMpStartsAndTheUsersChoiceHolds) {
    struct Case {
        std::vector<std::string> mEnv;
        const char* mShown;
    };
    const Case cases[] = {
            {{"OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "OMP_NUM_THREADS=4096"}, "GOMP_SPINCOUNT = '0'"},
            {{"OMP_WAIT_POLICY=active", "GOMP_SPINCOUNT", "OMP_NUM_THREADS=4096"}, "GOMP_SPINCOUNT = '30000000000'"},
            {{"OMP_WAIT_POLICY", "GOMP_SPINCOUNT=1000", "OMP_NUM_THREADS=4096"}, "GOMP_SPINCOUNT = '1000'"},
            {{"OMP_WAIT_POLICY=passive", "GOMP_SPINCOUNT", "OMP_NUM_THREADS=1", "VORN_CHOSEN_WAITS=OMP_WAIT_POLICY=passive"},
             "GOMP_SPINCOUNT = '300000'"},
            {{"OMP_PROC_BIND=close", "OMP_PLACES=threads", "OMP_NUM_THREADS=1",
              "VORN_CHOSEN_BINDING=OMP_PROC_BIND=close OMP_PLACES=threads"},
             "OMP_PROC_BIND = 'FALSE'"},
            {{"OMP_PROC_BIND=close", "OMP_PLACES=threads", "OMP_NUM_THREADS=1", "VORN_CHOSEN_BINDING"},
             "OMP_PROC_BIND = 'CLOSE'"},
    };
    for (const char* binary : {VORN_BINARY, VORN_TIME_BINARY}) {
        for (const Case& c : cases) {
            std::vector<std::string> env = c.mEnv;
            env.push_back("OMP_DISPLAY_ENV=verbose");
            SCOPED_TRACE(std::string(binary) + " " + env[0] + " " + env[1]);
            RunResult run = runProgram(binary, {"--help"}, "", "", env);
            EXPECT_EQ(run.mExitCode, 0);
            EXPECT_NE(run.mStderr.find(c.mShown), std::string::npos) << run.mStderr;
        }
    }
}

// Two spinning processes on each core of a 2-core mask, however quiet the rest of the machine is: the
// run's threads would share crowded cores, so the waits sleep (libgomp shows the spin count it took; 0 is
// sleeping waits). The other outcomes (short spins with at most one other thread on each core) are the unit
// test's: here the tests running beside this one may keep any core busy, but more work only crowds more.
TEST(ThreadPolicyTest, WaitsSleepWhenOtherWorkCrowdsTheAllowedCores) {
    ScopedCpuMask mask(2);
    if (!mask.ok()) GTEST_SKIP() << "needs 2 CPUs";
    std::vector<int> cpus;
    cpu_set_t narrow;
    sched_getaffinity(0, sizeof(narrow), &narrow);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &narrow)) cpus.push_back(c);
    std::vector<pid_t> spinners;
    for (int k = 0; k < 4; ++k) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpus[k % 2], &one);
            sched_setaffinity(0, sizeof(one), &one);
            for (volatile unsigned long spin = 0;; ++spin) {
            }
        }
        spinners.push_back(child);
    }
    usleep(200000);  // long enough for the spinners to run on their cores
    RunResult run = runProgram(VORN_BINARY, {"--help"}, "", "",
                               {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "OMP_NUM_THREADS", "OMP_DISPLAY_ENV=verbose"});
    for (pid_t child : spinners) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    EXPECT_EQ(run.mExitCode, 0);
    EXPECT_NE(run.mStderr.find("GOMP_SPINCOUNT = '0'"), std::string::npos) << run.mStderr;
}

// Under a 2-CPU mask with nothing set, vorn binds its two threads, one to each CPU, exactly when they spin
// while they wait (libgomp shows both; a spin count of 0 is sleeping waits). Which of the two it is depends
// on what the tests running beside this one keep busy.
TEST(ThreadPolicyTest, ThreadsAreBoundExactlyWhenTheirWaitsSpin) {
    ScopedCpuMask mask(2);
    if (!mask.ok()) GTEST_SKIP() << "needs 2 CPUs";
    cpu_set_t narrow;
    ASSERT_EQ(sched_getaffinity(0, sizeof(narrow), &narrow), 0);
    std::vector<std::string> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &narrow)) cpus.push_back("{" + std::to_string(c) + "}");
    ASSERT_EQ(cpus.size(), 2u);
    RunResult run = runProgram(VORN_BINARY, {"--help"}, "", "",
                               {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "OMP_NUM_THREADS", "OMP_PROC_BIND", "OMP_PLACES",
                                "GOMP_CPU_AFFINITY", "OMP_DISPLAY_ENV=verbose"});
    EXPECT_EQ(run.mExitCode, 0);
    bool sleeps = run.mStderr.find("GOMP_SPINCOUNT = '0'") != std::string::npos;
    bool bound = run.mStderr.find("OMP_PROC_BIND = 'CLOSE'") != std::string::npos;
    EXPECT_NE(sleeps, bound) << run.mStderr;
    if (bound) {  // one place for each CPU, a free one first
        bool inOrder = run.mStderr.find("OMP_PLACES = '" + cpus[0] + "," + cpus[1] + "'") != std::string::npos;
        bool swapped = run.mStderr.find("OMP_PLACES = '" + cpus[1] + "," + cpus[0] + "'") != std::string::npos;
        EXPECT_TRUE(inOrder || swapped) << run.mStderr;
    }
}

// A CPU cgroup of its own with a quota of 1 core (version 2 where the cpu controller is enabled, else
// version 1's cpu hierarchy), removed at the end; empty path where none can be made (not root, no writable
// cgroup file system).
struct ScopedQuotaCgroup {
    std::string mPath;
    ScopedQuotaCgroup() {
        const std::string v2 = "/sys/fs/cgroup/vorn-quota-test-" + std::to_string(getpid());
        const std::string v1 = "/sys/fs/cgroup/cpu/vorn-quota-test-" + std::to_string(getpid());
        std::string controllers;
        std::getline(std::ifstream("/sys/fs/cgroup/cgroup.subtree_control"), controllers);
        if (controllers.find("cpu") != std::string::npos && mkdir(v2.c_str(), 0755) == 0) {
            mPath = v2;
            if (!(std::ofstream(v2 + "/cpu.max") << "100000 100000\n")) mPath.clear();
        } else if (mkdir(v1.c_str(), 0755) == 0) {
            mPath = v1;
            if (!(std::ofstream(v1 + "/cpu.cfs_quota_us") << "100000\n")) mPath.clear();
        }
    }
    ~ScopedQuotaCgroup() {
        if (!mPath.empty()) rmdir(mPath.c_str());
    }
};

// Under a CPU quota of fewer cores than the mask has (1 of 2), the run's threads are the quota's and stay
// free: bound, they would sit on the first CPUs of the mask, beside those of the next such run.
TEST(ThreadPolicyTest, ThreadsUnderACpuQuotaBelowTheMaskStayFree) {
    ScopedCpuMask mask(2);
    if (!mask.ok()) GTEST_SKIP() << "needs 2 CPUs";
    ScopedQuotaCgroup cgroup;
    if (cgroup.mPath.empty()) GTEST_SKIP() << "no CPU cgroup can be made here";
    RunResult run = runProgram("/bin/sh",
                               {"-c", "echo $$ > " + cgroup.mPath + "/cgroup.procs && exec " + VORN_BINARY + " --help"},
                               "", "",
                               {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "OMP_NUM_THREADS", "OMP_PROC_BIND", "OMP_PLACES",
                                "GOMP_CPU_AFFINITY", "OMP_DISPLAY_ENV=verbose"});
    EXPECT_EQ(run.mExitCode, 0) << run.mStderr;
    EXPECT_NE(run.mStderr.find("OMP_PROC_BIND = 'FALSE'"), std::string::npos) << run.mStderr;
}

// The CPUs each thread of a process may run on ("Cpus_allowed_list" of its tasks), by thread ID.
std::vector<std::string> threadCpuLists(int pid) {
    std::vector<std::string> lists;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return lists;
    while (dirent* t = readdir(dir)) {
        if (t->d_name[0] < '0' || t->d_name[0] > '9') continue;
        std::ifstream status(tasks + "/" + t->d_name + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Cpus_allowed_list:", 0) == 0) lists.push_back(line.substr(line.find_first_not_of(" \t", 18)));
    }
    closedir(dir);
    return lists;
}

// Under OMP_PROC_BIND libgomp binds the main thread to one core before main; the loader's workers, started
// later, get the whole mask back instead of inheriting that core.
TEST(ThreadPolicyTest, LoaderWorkersKeepTheWholeMaskUnderOpenMpBinding) {
    ScopedCpuMask mask(2);
    if (!mask.ok()) GTEST_SKIP() << "needs 2 CPUs";
    cpu_set_t narrow;
    ASSERT_EQ(sched_getaffinity(0, sizeof(narrow), &narrow), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &narrow)) cpus.push_back(c);
    const std::string whole = std::to_string(cpus[0]) + (cpus[1] == cpus[0] + 1 ? "-" : ",") + std::to_string(cpus[1]);
    TempDir dir;
    copyTree(kExamples + "digits-images", dir.mPath);
    // Long enough to be looked at: no stop on a small loss.
    std::string conf = readTextFile(dir.path("conf.xml"));
    size_t at = conf.find("minStopError=\"");
    ASSERT_NE(at, std::string::npos);
    conf.replace(at, conf.find('"', at + 14) - at + 1, "minStopError=\"0\"");
    writeTextFile(dir.path("conf.xml"), conf);
    int pid = startProgram(VORN_BINARY, {"0", "1", "conf.xml"}, dir.mPath,
                           {std::string("VORN_SEED=") + kTestSeed, "OMP_PROC_BIND=close", "OMP_PLACES=cores",
                            "OMP_NUM_THREADS"},
                           dir.path("out.txt"), dir.path("err.txt"));
    ASSERT_GT(pid, 0);
    // Once OpenMP has bound the main thread (to the first core), the workers start with the first batch: look
    // until one look shows both (or the run is given up on).
    const std::string first = std::to_string(cpus[0]);
    std::vector<std::string> seen;
    bool bound = false, widened = false;
    for (int look = 0; look < 400 && !(bound && widened); ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        seen = threadCpuLists(pid);
        bound = widened = false;
        for (const std::string& list : seen) {
            bound = bound || list == first;
            widened = widened || list == whole;
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::string shown;
    for (const std::string& list : seen) shown += list + " ";
    EXPECT_TRUE(bound && widened) << "threads' CPUs: " << shown << "(the mask: " << whole << ")";
}

}  // namespace
