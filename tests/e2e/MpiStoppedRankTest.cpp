// A process of a run of several that stops answering (SIGSTOP, as a hung node would) does not keep the others
// waiting for ever: after VORN_MPI_TIMEOUT seconds in an exchange they ask who is there, name the process that
// does not answer and every process ends, mpirun with exit 1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support/ConfigText.h"
#include "support/RunVorn.h"

namespace {

using Clock = std::chrono::steady_clock;

// The state letter and parent of a process, from /proc/<pid>/stat; false when it is gone.
bool processStat(int pid, char* state, int* parent) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    return close != std::string::npos && sscanf(text.c_str() + close + 1, " %c %d", state, parent) == 2;
}

int parentOf(int pid) {
    char state = 0;
    int parent = 0;
    return processStat(pid, &state, &parent) ? parent : 0;
}

// Gone or a zombie within `seconds`.
bool endsWithin(int pid, double seconds) {
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        char state = 0;
        int parent = 0;
        if (!processStat(pid, &state, &parent) || state == 'Z' || state == 'X') return true;
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The process below `root` (its child, grandchild, ...) whose environment says it is MPI rank `rank`; -1 if none.
int rankBelow(int root, int rank) {
    const std::string wanted = "OMPI_COMM_WORLD_RANK=" + std::to_string(rank);
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return -1;
    int found = -1;
    while (dirent* entry = readdir(proc)) {
        const int pid = atoi(entry->d_name);
        if (pid <= 0) continue;
        bool below = false;
        for (int p = parentOf(pid), hops = 0; p > 1 && hops < 8 && !below; p = parentOf(p), ++hops) below = p == root;
        if (!below) continue;
        std::ifstream environ("/proc/" + std::to_string(pid) + "/environ");
        std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
        if (text.find(std::string("\0", 1) + wanted + std::string("\0", 1)) != std::string::npos ||
            text.compare(0, wanted.size() + 1, wanted + std::string("\0", 1)) == 0) {
            found = pid;
            break;
        }
    }
    closedir(proc);
    return found;
}

// Waits for the child up to `seconds`; its exit code, or -1 when it is still running then.
int waitUpTo(int pid, double seconds) {
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

TEST(MpiStoppedRank, TheOthersNameItAndEveryProcessEnds) {
    if (mpirunPath().empty()) GTEST_SKIP() << kNoMpiReason;
    TempDir dir;
    copyTree(VORN_SOURCE_DIR "/examples/digits", dir.mPath);
    // Long enough never to end by itself while the test watches it.
    ASSERT_NO_FATAL_FAILURE(setConfigKeys(dir.path("conf.xml"), {{"maxIterNum", "100000000"},
                                                                  {"saveIterNum", "100000000"},
                                                                  {"minStopError", "0"}}));
    std::vector<std::string> env = mpirunVornEnv();
    env.push_back("VORN_MPI_TIMEOUT=2");
    const int mpirun = startProgram(mpirunPath(), mpirunVornArgs(2, {"0", "5", "conf.xml"}), dir.mPath, env,
                                    dir.path("out.txt"), dir.path("err.txt"));
    ASSERT_GT(mpirun, 0);

    // Once both train (iteration lines appear), rank 1 stops.
    int rank1 = -1;
    const Clock::time_point started = Clock::now();
    while (Clock::now() - started < std::chrono::seconds(120)) {
        if (readTextFile(dir.path("out.txt")).find("] Iteration: [") != std::string::npos &&
            (rank1 = rankBelow(mpirun, 1)) > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (rank1 <= 0) kill(mpirun, SIGKILL);
    ASSERT_GT(rank1, 0) << "the run did not start training\n" << readTextFile(dir.path("out.txt"));
    ASSERT_EQ(kill(rank1, SIGSTOP), 0);
    const Clock::time_point stopped = Clock::now();

    // The bound is the timeout, the roll call and the abort; far more means the others still wait.
    const int exitCode = waitUpTo(mpirun, 60.0);
    const double seconds = std::chrono::duration<double>(Clock::now() - stopped).count();
    if (exitCode < 0) {
        kill(rank1, SIGKILL);
        kill(mpirun, SIGKILL);
        waitpid(mpirun, nullptr, 0);
    }
    ASSERT_GE(exitCode, 0) << "the other process still waited 60 s after rank 1 stopped";
    RecordProperty("seconds from the stop to the end", std::to_string(seconds));
    const bool rank1Gone = endsWithin(rank1, 10.0);
    if (!rank1Gone) kill(rank1, SIGKILL);
    EXPECT_TRUE(rank1Gone) << "the stopped process was left behind";

    EXPECT_EQ(exitCode, 1);
    const std::string out = readTextFile(dir.path("out.txt"));
    EXPECT_NE(out.find("process 1 did not answer within 2 s (process 0 was waiting for "), std::string::npos) << out;
    EXPECT_NE(out.find("); stopping every process\n"), std::string::npos) << out;
}

TEST(MpiStoppedRank, AnInvalidTimeoutIsRefusedBeforeAnythingIsBuilt) {
    if (mpirunPath().empty()) GTEST_SKIP() << kNoMpiReason;
    TempDir dir;
    copyTree(VORN_SOURCE_DIR "/examples/digits", dir.mPath);
    for (const char* value : {"0", "abc", "1.5", "86401"}) {
        SCOPED_TRACE(value);
        std::vector<std::string> env = mpirunVornEnv();
        env.push_back(std::string("VORN_MPI_TIMEOUT=") + value);
        RunResult run = runProgram(mpirunPath(), mpirunVornArgs(2, {"0", "5", "conf.xml"}), dir.mPath, "", env);
        EXPECT_EQ(run.mExitCode, 1);
        const std::string message =
            std::string("VORN_MPI_TIMEOUT must be a whole number of seconds from 1 to 86400, it is \"") + value + "\"\n";
        EXPECT_NE(run.mStdout.find(message), std::string::npos) << run.mStdout;
        EXPECT_EQ(run.mStdout.find("API mem"), std::string::npos) << run.mStdout;
    }
}

}  // namespace
