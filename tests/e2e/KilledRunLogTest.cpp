// A run whose output goes to a pipe keeps every line it printed when it is killed: standard output is
// flushed at each line, not when a block fills.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/RunVorn.h"

namespace {

TEST(KilledRunLog, LinesPrintedBeforeTheKillReachThePipe) {
    TempDir dir;
    copyTree(VORN_FIXTURE_DIR "/hostile/vector5.xml", dir.path("conf.xml"));
    // The sample file is 64 GiB of zero bytes (sparse: no disk space): the run is still reading it, after its
    // start-up lines, when it is killed. (A FIFO would be refused at once.)
    const int sparse = open(dir.path("train.txt").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(sparse, 0);
    ASSERT_EQ(ftruncate(sparse, 64LL << 30), 0);
    close(sparse);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        if (chdir(dir.mPath.c_str()) != 0) _exit(126);
        execl(VORN_BINARY, VORN_BINARY, "0", "5", "conf.xml", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    const std::string last = "--------------------------> LayerID:3\n";
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.find(last) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd fd = {out[0], POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(out[0], buffer, sizeof(buffer));
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the run was still reading when it was killed";
    EXPECT_EQ(got, "API mem is cpu\r\nMain para mem is cpu\r\nBack para mem is cpu\r\n"
                   "--------------------------> LayerID:1\n--------------------------> LayerID:2\n" + last);
}

}  // namespace
