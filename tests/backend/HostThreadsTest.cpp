/*
 * Checks how the host thread count is chosen: from the text of OMP_NUM_THREADS if usable,
 * otherwise from the cores the process may use. The pure helpers for parsing, quota rounding and
 * sharing between processes are tested with tables and fixed numbers. The cgroup lookup runs on a
 * temporary folder tree, with mount and cgroup texts passed in as strings. Only the last test
 * changes the real OpenMP setting, and it puts the old count back.
 */
#include <gtest/gtest.h>

#include <omp.h>
#include <sys/stat.h>

#include <string>

#include "backend/HostThreads.h"
#include "support/RunVorn.h"

namespace {

TEST(HostThreadsTest, RequestedCountIsTheFirstWholeNumberOfOmpNumThreads) {
    struct Case {
        const char* mText;
        int mThreads;
    };
    // Zero means that the text gives no usable count. Blanks around the number and a list after it
    // are accepted, but a sign, trailing letters or a fraction are not. 4096 is the largest count
    // taken; 4097 and a number too long for an int both give 0.
    const Case cases[] = {{nullptr, 0}, {"4", 4},     {" 4 ", 4}, {"4,2", 4},  {"1", 1},    {"4096", 4096},
                          {"0", 0},     {"-2", 0},    {"", 0},    {"abc", 0},  {"3x", 0},   {"+3", 0},
                          {"4097", 0},  {"99999999999999999999", 0}, {",4", 0}, {"2.5", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mText ? c.mText : "(unset)");
        EXPECT_EQ(requestedThreadCount(c.mText), c.mThreads);
    }
}

TEST(HostThreadsTest, PolicyTakesAUsableOmpNumThreadsElseTheAllowedCores) {
    struct Case {
        const char* mText;
        int mAllowed, mThreads;
        bool mFromEnvironment, mNote;
    };
    // A note is expected only when text is present but unusable, so the empty string gets one and
    // an unset variable does not. With no allowed cores the count still comes out as 1.
    const Case cases[] = {{nullptr, 2, 2, false, false}, {"3", 2, 3, true, false}, {"1", 8, 1, true, false},
                          {"0", 2, 2, false, true},      {"-1", 6, 6, false, true}, {"many", 4, 4, false, true},
                          {"", 3, 3, false, true},       {nullptr, 0, 1, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mText ? c.mText : "(unset)");
        ThreadPolicy p = decideThreadPolicy(c.mText, c.mAllowed);
        EXPECT_EQ(p.mThreads, c.mThreads);
        EXPECT_EQ(p.mFromEnvironment, c.mFromEnvironment);
        EXPECT_EQ(!p.mNote.empty(), c.mNote) << p.mNote;
        if (c.mNote) {
            EXPECT_NE(p.mNote.find("running " + std::to_string(c.mThreads)), std::string::npos) << p.mNote;
        }
    }
}

TEST(HostThreadsTest, QuotaCoresRoundUp) {
    // A quota of -1 or a period of 0 gives 0, meaning no limit. Otherwise quota / period is
    // rounded up: 150000 / 100000 = 1.5 becomes 2, and 0.2 becomes 1.
    EXPECT_EQ(quotaCores(-1, 100000), 0);
    EXPECT_EQ(quotaCores(150000, 100000), 2);
    EXPECT_EQ(quotaCores(100000, 100000), 1);
    EXPECT_EQ(quotaCores(20000, 100000), 1);
    EXPECT_EQ(quotaCores(400000, 100000), 4);
    EXPECT_EQ(quotaCores(100000, 0), 0);
}

TEST(HostThreadsTest, LocalProcessesShareCoresOnlyWhenTheirMasksMustOverlap) {
    // The arguments are the cores this process may use, the local processes and the machine's
    // cores. If cores times processes fit the machine, the first is kept (4 * 3 = 12 of 15).
    // Otherwise the machine is divided: 15 / 4 gives 3, and 2 / 4 gives 0, raised to 1.
    EXPECT_EQ(localProcessShare(15, 1, 15), 15);  // one process
    EXPECT_EQ(localProcessShare(1, 2, 15), 1);    // mpirun's core binding
    EXPECT_EQ(localProcessShare(4, 3, 15), 4);    // four cores each, 12 of 15
    EXPECT_EQ(localProcessShare(15, 4, 15), 3);   // all four on the whole machine
    EXPECT_EQ(localProcessShare(2, 4, 2), 1);     // never below one
}

// Creates root and then each prefix of relative, which must start with a slash. For "/a/b" the
// search from at + 1 skips the leading slash, so "/a" is made first and "/a/b" last, when no
// further slash is found. mkdir's result is ignored, so folders that exist already do no harm.
void makeDirs(const std::string& root, const std::string& relative) {
    mkdir(root.c_str(), 0755);
    std::string path = root;
    size_t at = 0;
    while (at != std::string::npos) {
        size_t next = relative.find('/', at + 1);
        path = root + relative.substr(0, next);
        mkdir(path.c_str(), 0755);
        at = next;
    }
}

// Quota files in a folder tree laid out as cgroup hierarchies, with the mount and cgroup texts that point
// at it: the smallest quota on the way from the process's cgroup up to the mount counts, of both versions.
TEST(HostThreadsTest, CgroupQuotaIsTheSmallestOnThePathToTheRoot) {
    TempDir dir;
    const std::string v2 = dir.path("unified"), v1 = dir.path("cpu");
    makeDirs(v2, "/a/b");
    writeTextFile(v2 + "/cpu.max", "max 100000\n");
    writeTextFile(v2 + "/a/cpu.max", "300000 100000\n");
    writeTextFile(v2 + "/a/b/cpu.max", "max 100000\n");
    makeDirs(v1, "/job/step");
    writeTextFile(v1 + "/job/cpu.cfs_quota_us", "250000\n");
    writeTextFile(v1 + "/job/cpu.cfs_period_us", "100000\n");
    writeTextFile(v1 + "/job/step/cpu.cfs_quota_us", "-1\n");
    writeTextFile(v1 + "/job/step/cpu.cfs_period_us", "100000\n");
    const std::string mount2 = "30 25 0:26 / " + v2 + " rw,nosuid shared:4 - cgroup2 cgroup2 rw\n";
    const std::string mount1 = "31 25 0:27 / " + v1 + " rw,nosuid shared:5 - cgroup cgroup rw,cpu,cpuacct\n";
    const std::string other = "32 25 0:28 / " + dir.path("mem") + " rw - cgroup cgroup rw,memory\n";
    // /a/b itself has no limit, but its parent /a allows 300000 / 100000 = 3 cores.
    EXPECT_EQ(cgroupQuotaCores(mount2, "0::/a/b\n"), 3);
    // The cpu line is matched to its own mount and the memory line plays no part. The step's -1 is
    // no limit, so the job's 2.5 cores round up to 3.
    EXPECT_EQ(cgroupQuotaCores(mount1 + other, "4:memory:/x\n3:cpu,cpuacct:/job/step\n"), 3);
    EXPECT_EQ(cgroupQuotaCores(mount2 + mount1, "3:cpu,cpuacct:/job/step\n0::/a/b\n"), 3);
    // Now version 1 gives 1.2, rounded up to 2, which is below the 3 of version 2.
    writeTextFile(v1 + "/job/cpu.cfs_quota_us", "120000\n");
    EXPECT_EQ(cgroupQuotaCores(mount2 + mount1, "3:cpu,cpuacct:/job/step\n0::/a/b\n"), 2);
    EXPECT_EQ(cgroupQuotaCores(mount2, "0::/\n"), 0);                  // the root: no quota
    EXPECT_EQ(cgroupQuotaCores(other, "4:memory:/x\n"), 0);           // no CPU hierarchy
    // A mount that shows the hierarchy from /a down (a container's view): the path below /a is looked up.
    const std::string inner = "40 25 0:29 /a " + v2 + "/a rw - cgroup2 cgroup2 rw\n";
    EXPECT_EQ(cgroupQuotaCores(inner, "0::/a/b\n"), 3);
}

TEST(HostThreadsTest, AppliedPolicyIsWhatOpenMpRuns) {
    // The policy sets the count for later parallel regions too, so it is restored at the end. The
    // checks are EXPECT, not ASSERT, so that a failure does not skip the restore.
    int saved = omp_get_max_threads();
    int threads = applyHostThreadPolicy();
    EXPECT_GE(threads, 1);
    EXPECT_EQ(hostThreadCount(), threads);
    EXPECT_EQ(omp_get_max_threads(), threads);
    EXPECT_LE(allowedCoreCount(), omp_get_num_procs());
    omp_set_num_threads(saved);
}

}  // namespace
